/*
 * Builds a nested document with the chained JsonWriter calls and compares the exact text. Commas
 * appear only between siblings and never inside an empty array, and quotes and control characters
 * are escaped in keys and strings alike.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

namespace vz {

TEST(JsonWriter, NestedValuesGetTheirCommasAndEscapes)
{
    JsonWriter json;
    json.beginObject()
        .key("n").number(-3)
        .key("empty").beginArray().endArray()
        .key("list").beginArray().string("a\"b").null().boolean(true).beginObject().key("x").number(1).endObject().endArray()
        .key("ctl\n").string("\x1b[2J")
        .endObject();
    EXPECT_EQ(json.text(), R"({"n":-3,"empty":[],"list":["a\"b",null,true,{"x":1}],"ctl\n":"\u001b[2J"})");
}

} // namespace vz
