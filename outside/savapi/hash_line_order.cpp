#include "outside/savapi/hash_line_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vz::savapi {

namespace {

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct Line {
    std::uint32_t size; // the sort key
    std::uint32_t start;
    std::uint32_t length; // with its '\n', when it has one
};

// The number in field `field` (fields end at ':'), or 0 when the field holds none or
// one too large for libclamav, which takes sizes below 0xffffffff only. The order of
// such lines among themselves is kept, so which key they get does not matter.
std::uint32_t sizeOf(const char* p, const char* end, int field)
{
    if (p == end || *p == '#')
        return 0;
    for (int skip = 0; skip < field; ++skip) {
        while (p != end && *p != ':')
            ++p;
        if (p == end)
            return 0;
        ++p;
    }
    std::uint64_t value = 0;
    const char* digits = p;
    while (p != end && *p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value >= 0xffffffffull)
            return 0;
        ++p;
    }
    if (p == digits || (p != end && *p != ':' && *p != '\r' && *p != '\n'))
        return 0;
    return static_cast<std::uint32_t>(value);
}

// A stable least-significant-digit radix sort by key, 11 bits a pass (few enough
// buckets for every pass to stay in the caches); a digit that is the same in every key
// needs no pass.
void sortBySize(std::vector<Line>& lines)
{
    constexpr int Bits = 11;
    constexpr std::uint32_t Mask = (1u << Bits) - 1;
    std::vector<Line> spare;
    std::vector<std::uint32_t> counts(Mask + 2);
    for (int shift = 0; shift < 32; shift += Bits) {
        const std::uint32_t first = (lines.front().size >> shift) & Mask;
        std::fill(counts.begin(), counts.end(), 0);
        bool same = true;
        for (const Line& line : lines) {
            const std::uint32_t digit = (line.size >> shift) & Mask;
            same = same && digit == first;
            ++counts[digit + 1];
        }
        if (same)
            continue;
        for (std::size_t i = 1; i < counts.size(); ++i)
            counts[i] += counts[i - 1];
        spare.resize(lines.size());
        for (const Line& line : lines)
            spare[counts[(line.size >> shift) & Mask]++] = line;
        lines.swap(spare);
    }
}

} // namespace

int hashSizeField(std::string_view databaseName)
{
    for (const std::string_view extension : { ".hdb", ".hsb", ".fp", ".sfp", ".imp" }) {
        if (endsWith(databaseName, extension))
            return 1;
    }
    for (const std::string_view extension : { ".mdb", ".msb" }) {
        if (endsWith(databaseName, extension))
            return 0;
    }
    return -1;
}

void forEachLineBySize(std::string_view data, int sizeField, const std::function<void(std::string_view)>& piece)
{
    if (sizeField < 0 || data.size() >= std::numeric_limits<std::uint32_t>::max()) {
        piece(data);
        return;
    }
    const char* const begin = data.data();
    const char* const end = begin + data.size();
    std::vector<Line> lines;
    // Room for lines of 16 bytes and more on average; only what is used is touched.
    lines.reserve(data.size() / 16 + 1);
    bool ordered = true;
    for (const char* p = begin; p != end;) {
        const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* next = newline ? static_cast<const char*>(newline) + 1 : end;
        const std::uint32_t size = sizeOf(p, next, sizeField);
        ordered = ordered && (lines.empty() || lines.back().size <= size);
        lines.push_back(Line { size, static_cast<std::uint32_t>(p - begin), static_cast<std::uint32_t>(next - p) });
        p = next;
    }
    if (ordered) {
        piece(data);
        return;
    }
    sortBySize(lines);
    for (const Line& line : lines) {
        const std::string_view text(begin + line.start, line.length);
        piece(text);
        if (text.back() != '\n')
            piece("\n");
    }
}

} // namespace vz::savapi
