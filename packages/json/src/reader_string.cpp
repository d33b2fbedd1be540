/*
 * Decodes or skips the body of a JSON string once its opening quote has been consumed. scan_plain
 * finds the next quote, backslash or control byte, sixteen bytes at a time where it can, and
 * records whether any byte at or above 0x80 went past, so UTF-8 validation runs only when such a
 * byte was seen. parse_string returns a view straight into the input when nothing needed decoding;
 * otherwise it gathers the text in decode_buffer_, passing escapes to parse_escape,
 * decode_hex_escape and parse_unicode_escape. skip_string and skip_escape walk the same syntax
 * without keeping any text.
 */
#include <tarnwick/json/reader.hpp>

#include <tarnwick/utf8.hpp>

#include <array>
#include <bit>
#include <cstring>

namespace tarnwick::json {
namespace {

// Bytes that end a plain run inside a string: the quote, the backslash and control characters.
constexpr bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Advances over a plain run; `high` collects whether any byte was non-ASCII. Sixteen bytes at a
// time through the compiler's portable vectors (SSE2 or NEON).
[[gnu::always_inline]] inline const char* scan_plain(const char* p, const char* end, bool& high) {
    // On little-endian targets the first matching byte is the lowest set byte of its 64-bit half,
    // which is what lets ctz locate it. Other byte orders use only the byte loop below.
    if constexpr (std::endian::native == std::endian::little) {
        using Bytes = unsigned char __attribute__((vector_size(16)));
        constexpr std::uint64_t top_bits = 0x8080808080808080ull;
        std::uint64_t seen = 0;
        while (end - p >= 16) {
            Bytes v;
            std::memcpy(&v, p, 16);
            // The lanes are unsigned char, so `v < 0x20` never flags bytes at or above 0x80; those
            // bytes only feed `seen`.
            const auto special = (v == '"') | (v == '\\') | (v < 0x20);
            std::uint64_t stop[2];
            std::uint64_t bytes[2];
            std::memcpy(stop, &special, 16);
            std::memcpy(bytes, &v, 16);
            if ((stop[0] | stop[1]) == 0) {
                seen |= bytes[0] | bytes[1];
                p += 16;
                continue;
            }
            // Lanes are 0x00 or 0xFF: the first set lane is the stop; count high bytes before it.
            const int half = stop[0] != 0 ? 0 : 1;
            // Example: a stop at byte 10 leaves stop[0] zero, so half is 1; ctz of stop[1] is 16,
            // so lane is 2 and before is 0xFFFF. The high bits of bytes 0 to 9 are counted, and p
            // + 10 is returned.
            const int lane = __builtin_ctzll(stop[half]) / 8;
            // Lane 0 is handled separately because shifting a 64-bit value by 64 is undefined.
            const std::uint64_t before = lane == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * lane);
            seen |= half == 0 ? (bytes[0] & before) : (bytes[0] | (bytes[1] & before));
            if (seen & top_bits) high = true;
            return p + half * 8 + lane;
        }
        if (seen & top_bits) high = true;
    }
    // This loop finishes the last bytes, fewer than 16, and does all the scanning on big-endian
    // targets. `high` is only ever set, never cleared, so callers start it at false.
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (ends_plain_run(c)) break;
        if (c >= 0x80) high = true;
        ++p;
    }
    return p;
}

constexpr auto kHexValues = [] {
    std::array<std::int8_t, 256> table{};
    // Every byte that is not a hex digit maps to -1, which callers test with `digit < 0`.
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    return table;
}();

// What each one-letter escape stands for; 0 for letters that are not one.
constexpr auto kSimpleEscapes = [] {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

int hex_value(int c) { return kHexValues[static_cast<unsigned char>(c)]; }

}  // namespace

// `start` is the first byte not yet copied out, and `decoding` says whether decode_buffer_ already
// holds earlier text of this string. The buffer is cleared only at the first copy of each string,
// so a view into it lasts only until the next string is decoded.
bool Reader::parse_string(std::string_view& text) {
    bool high = false;
    bool decoding = false;
    const char* start = cur_;
    for (;;) {
        const char* p = scan_plain(cur_, end_, high);
        // The buffer ran out inside the string. The pending span is copied out before refill()
        // replaces the buffer's bytes, and scanning resumes at the new cur_.
        if (p == end_) {
            if (!decoding) decode_buffer_.clear();
            decode_buffer_.append(start, p);
            decoding = true;
            cur_ = p;
            if (refill()) {
                start = cur_;
                continue;
            }
            return fail_at(Syntax::eof_while_parsing_string);
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            // A stream's buffer is refilled under the caller, so its strings are always copied.
            if (!decoding && stream_ == nullptr) {
                text = std::string_view(start, static_cast<std::size_t>(p - start));
            } else {
                if (!decoding) decode_buffer_.clear();
                decode_buffer_.append(start, p);
                text = decode_buffer_;
            }
            cur_ = p + 1;
            // cur_ was moved directly, so peeked_ is cleared, as it is wherever cur_ is set by
            // hand in this file.
            peeked_ = false;
            // Pure ASCII is always valid UTF-8, so the check runs only when a high byte was seen.
            // cur_ is already past the closing quote, so `"\xFF"` after `{"name":` is reported at
            // column 11, the quote.
            if (high && !is_valid_utf8(text)) return fail_at(Syntax::invalid_unicode_code_point);
            return true;
        }
        if (!decoding) decode_buffer_.clear();
        decoding = true;
        decode_buffer_.append(start, p);
        // This fast path needs the letter after the backslash to be in the buffer already.
        // Otherwise parse_escape reads it with next(), which can refill.
        if (c == '\\' && end_ - p >= 2) {
            // The one-letter escapes, decoded in place.
            if (const char simple = kSimpleEscapes[static_cast<unsigned char>(p[1])]; simple != 0) {
                decode_buffer_.push_back(simple);
                cur_ = start = p + 2;
                continue;
            }
        }
        cur_ = p + 1;
        peeked_ = false;
        // Any other stop byte is a control character. cur_ is already past it, so the reported
        // column includes it.
        if (c != '\\') return fail_at(Syntax::control_character_in_string);
        if (!parse_escape(decode_buffer_)) return false;
        start = cur_;
    }
}

// After the backslash.
bool Reader::parse_escape(std::string& out) {
    const int c = next();
    if (c < 0) return fail_at(Syntax::eof_while_parsing_string);
    if (const char simple = kSimpleEscapes[static_cast<unsigned char>(c)]; simple != 0) {
        out.push_back(simple);
        return true;
    }
    if (c == 'u') return parse_unicode_escape(out);
    return fail_at(Syntax::invalid_escape);
}

bool Reader::decode_hex_escape(std::uint16_t& out) {
    unsigned value = 0;
    bool valid = true;
    // All four bytes are consumed before validity is judged, so an invalid escape is always
    // reported after the fourth byte, the same as in the slow path.
    if (end_ - cur_ >= 4) {
        // All four digits are in the buffer.
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(static_cast<unsigned char>(cur_[i]));
            valid = valid && digit >= 0;
            // The mask keeps a -1 from an invalid digit out of the shift; in that case the value
            // is discarded anyway.
            value = (value << 4) | static_cast<unsigned>(digit & 0xF);
        }
        cur_ += 4;
        peeked_ = false;
        if (!valid) return fail_at(Syntax::invalid_escape);
        out = static_cast<std::uint16_t>(value);
        return true;
    }
    // The slow path reads through next(), which can refill. EOF fails at once, but a bad digit
    // still lets all four bytes be read, so the error column matches the fast path.
    for (int i = 0; i < 4; ++i) {
        const int c = next();
        if (c < 0) return fail_at(Syntax::eof_while_parsing_string);
        const int digit = hex_value(c);
        if (digit < 0) valid = false;
        value = (value << 4) | static_cast<unsigned>(digit & 0xF);
    }
    if (!valid) return fail_at(Syntax::invalid_escape);
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool Reader::parse_unicode_escape(std::string& out) {
    std::uint16_t first = 0;
    if (!decode_hex_escape(first)) return false;
    // A value from 0xDC00 to 0xDFFF cannot begin a character and is rejected here.
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_at(Syntax::lone_leading_surrogate);
    if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(out, first);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (const char expected : {'\\', 'u'}) {
        const int c = peek();
        if (c < 0) return fail_at(Syntax::eof_while_parsing_string);
        advance();
        if (c != expected) return fail_at(Syntax::unexpected_end_of_hex_escape);
    }
    std::uint16_t second = 0;
    if (!decode_hex_escape(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail_at(Syntax::lone_leading_surrogate);
    // The low ten bits of each half are joined and offset. For example, D83D then DE00 gives (0x3D
    // << 10 | 0x200) + 0x10000 = 0x1F600. The shifted part has zero low bits, so `|` acts as `+`.
    append_utf8(out, ((std::uint32_t{first} - 0xD800) << 10 | (std::uint32_t{second} - 0xDC00)) + 0x10000);
    return true;
}

bool Reader::skip_string() {
    bool high = false;
    for (;;) {
        const char* p = scan_plain(cur_, end_, high);
        // No text is kept, so after a refill scanning simply resumes. Skipped strings are checked
        // for syntax only; their raw bytes are not validated as UTF-8.
        cur_ = p;
        if (p == end_) {
            if (refill()) continue;
            return fail_at(Syntax::eof_while_parsing_string);
        }
        const auto c = static_cast<unsigned char>(*p);
        // The stop byte is consumed before it is judged, so error columns match those from
        // parse_string.
        advance();
        if (c == '"') return true;
        if (c != '\\') return fail_at(Syntax::control_character_in_string);
        if (!skip_escape()) return false;
    }
}

// As parse_escape without the text: a \u escape is not paired or checked for surrogates.
bool Reader::skip_escape() {
    const int c = next();
    if (c < 0) return fail_at(Syntax::eof_while_parsing_string);
    if (kSimpleEscapes[static_cast<unsigned char>(c)] != 0) return true;
    if (c != 'u') return fail_at(Syntax::invalid_escape);
    std::uint16_t ignored = 0;
    return decode_hex_escape(ignored);
}

}  // namespace tarnwick::json
