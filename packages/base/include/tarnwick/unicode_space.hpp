#pragma once
// The Unicode White_Space property, and trimming by it.

#include <cstddef>
#include <string_view>

namespace tarnwick {

constexpr bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Byte length of the White_Space character `text` starts or ends with, or 0. Any bytes are
// accepted: those that are not well-formed UTF-8 are never white space.
std::size_t leading_white_space(std::string_view text);
std::size_t trailing_white_space(std::string_view text);

std::string_view trim_leading_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace tarnwick
