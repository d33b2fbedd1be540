/*
 * Works on UTF-8 text: decoding one code point at a time, counting code points, testing the
 * Unicode White_Space property and trimming it from either end. `decode` accepts only complete 2-
 * to 4-byte sequences with allowed lead bytes. Otherwise it returns the lead byte itself and
 * advances by one, so each call consumes at least one byte and loops always progress. `trim_start`
 * decodes forward; `trim_end` has to find each character's start by walking back over continuation
 * bytes.
 */
#include "value/text.hpp"

#include <tarnwick/utf8.hpp>

namespace tarnwick::jinja::text {

char32_t decode(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // Gives the six payload bits of the continuation byte `i` places ahead, or -1 if that byte is
    // past the end or is not a continuation.
    auto cont = [&](std::size_t i) -> int {
        if (pos + i >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) { ++pos; return b0; }
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start a two-byte form of an
    // ASCII character.
    if (b0 >= 0xC2 && b0 < 0xE0) {
        const int c1 = cont(1);
        if (c1 >= 0) { pos += 2; return ((b0 & 0x1F) << 6) | c1; }
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
        const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
        if (c2 >= 0) { pos += 3; return ((b0 & 0x0F) << 12) | (c1 << 6) | c2; }
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
        const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
        if (c3 >= 0) { pos += 4; return ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3; }
    }
    // An incomplete sequence such as a lone 0xE2 0x82 at the end returns 0xE2 and moves one byte.
    ++pos;
    return b0;
}

void encode(char32_t cp, std::string& out) { append_utf8(out, cp); }

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) decode(s, pos);
    return n;
}

bool is_white_space(char32_t cp) {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    if (cp < 0x85) return false;
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        if (!is_white_space(decode(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const std::string_view head = s.substr(0, end);
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(head[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        char32_t cp = decode(head, pos);
        // Example: for "a\xC2\xA0", the walk back reaches the lead byte 0xC2, which decodes to
        // U+00A0 and ends exactly at `end`. That is white space, so `end` becomes 1.
        if (pos != end) {  // not a whole character: look at the last byte alone
            start = end - 1;
            pos = start;
            cp = decode(head, pos);
        }
        if (!is_white_space(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

}  // namespace tarnwick::jinja::text
