/*
 * Builds compact JSON by appending to one string as calls arrive. Every call that writes a value
 * first runs beforeValue, which keeps a stack with one flag per open container to decide on a
 * comma, and a pending-key flag so that a member's value follows its name with no comma.
 * Containers must be closed in the order they were opened.
 */
#include "common/json_writer.h"

#include "common/printable_text.h"

namespace vz {

void JsonWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false; // the member's value follows its name
        return;
    }
    // Outside any container no comma is written. Inside one, the first element only sets the flag
    // and each later element gets a comma first, so beginArray, number(1), number(2) gives "[1,2".
    if (!m_filled.empty()) {
        if (m_filled.back())
            m_text += ',';
        m_filled.back() = true;
    }
}

JsonWriter& JsonWriter::beginObject()
{
    beforeValue();
    m_text += '{';
    m_filled.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    m_text += '}';
    if (!m_filled.empty())
        m_filled.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    beforeValue();
    m_text += '[';
    m_filled.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    m_text += ']';
    if (!m_filled.empty())
        m_filled.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    beforeValue();
    m_text += jsonString(name);
    m_text += ':';
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value)
{
    beforeValue();
    m_text += jsonString(value);
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value)
{
    beforeValue();
    m_text += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value)
{
    beforeValue();
    m_text += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    beforeValue();
    m_text += "null";
    return *this;
}

} // namespace vz
