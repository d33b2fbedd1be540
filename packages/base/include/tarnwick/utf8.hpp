#pragma once
// UTF-8 checks, walking, encoding and repair shared by every layer.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Byte offset of the first sequence that is not well-formed UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view bytes);

// Appends `bytes` with each maximal subpart of an ill-formed sequence (the Unicode practice for
// U+FFFD substitution) replaced by one U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view bytes);
std::string lossy_utf8(std::string_view bytes);

// The walking functions below take well-formed UTF-8 (checked before) and do not check it again.

// Length of the sequence a valid lead byte starts.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Number of bytes of the UTF-8 form of a code point.
constexpr std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Decodes the code point at `i` and moves `i` past it.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const std::size_t length = utf8_sequence_length(lead);
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    return cp;
}

// Decodes the code point that ends at `end` (exclusive) and moves `end` to its start.
inline char32_t previous_code_point(std::string_view text, std::size_t& end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    const char32_t cp = next_code_point(text, i);
    end = start;
    return cp;
}

// For text that may not be UTF-8 (template sources, escapes that name surrogates): decodes the
// sequence at `i` when its lead byte (C2..F4) has its continuation bytes, without looking further;
// any other byte stands for itself, as the code point of its value. Moves `i` past what it read.
char32_t next_code_point_or_byte(std::string_view text, std::size_t& i);

// Number of code points.
std::size_t count_code_points(std::string_view text);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace tarnwick
