#pragma once
// UTF-8 walking and the Unicode character classes the components agree on.

#include <tarnwick/utf8.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::tokenizer::unicode {

// Length of the sequence a valid UTF-8 lead byte starts.
inline std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Decodes the code point at `i` of valid UTF-8 and moves `i` past it.
inline char32_t next(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const std::size_t length = sequence_length(b0);
    char32_t c = b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    return c;
}

// The code point that ends at `end` (exclusive) of valid UTF-8; moves `end` to its start.
inline char32_t previous(std::string_view text, std::size_t& end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    const char32_t c = next(text, i);
    end = start;
    return c;
}

inline std::size_t encoded_length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

inline void append(std::string& out, char32_t c) { append_utf8(out, c); }

// Number of code points of valid UTF-8.
std::size_t count(std::string_view text);

// Byte offset of the first invalid sequence, or npos.
std::size_t first_invalid(std::string_view bytes);

// Appends `bytes` with each maximal invalid subsequence replaced by U+FFFD.
void append_lossy(std::string& out, std::string_view bytes);

bool is_whitespace(char32_t c);    // White_Space
bool is_alphabetic(char32_t c);    // Alphabetic
bool is_numeric(char32_t c);       // Nd, Nl, No
bool is_decimal_digit(char32_t c); // Nd
bool is_punctuation(char32_t c);   // any P category
bool is_mark(char32_t c);          // Mn, Mc, Me
bool is_nonspacing_mark(char32_t c);  // Mn
bool is_other(char32_t c);         // Cc, Cf, Cn, Co, Cs
bool is_control(char32_t c);       // Cc
bool is_word(char32_t c);          // what \w matches: Alphabetic, M, Nd, Pc, Join_Control
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// Full lower-case mapping, one character at a time.
void append_lowercase(std::string& out, char32_t c);

enum class Form { nfc, nfd, nfkc, nfkd };
void normalize(std::string& text, Form form);

}  // namespace tarnwick::tokenizer::unicode
