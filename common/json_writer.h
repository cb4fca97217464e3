#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// The one way the suite writes JSON: objects and arrays opened and closed in order,
// names and strings escaped by jsonString (common/printable_text.h), commas where they
// belong. The text is compact, on one line.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The name of the next member of the open object.
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view value);
    JsonWriter& number(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    const std::string& text() const { return m_text; }

private:
    void beforeValue();

    std::string m_text;
    // One entry per open object or array: whether it holds a member or element yet.
    std::vector<bool> m_filled;
    bool m_afterKey = false;
};

} // namespace vz
