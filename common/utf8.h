#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reading UTF-8 text whose bytes come from outside (file names, record values): what
// is a valid character and what is a stray byte.
namespace vz::utf8 {

// The length of the valid UTF-8 sequence at `pos` and its code point; 0 when the byte
// there does not start one (overlong forms, surrogates and values past U+10FFFF are
// not valid, nor is a sequence cut by the end of the text).
std::size_t decodeAt(std::string_view text, std::size_t pos, std::uint32_t& codePoint);

} // namespace vz::utf8
