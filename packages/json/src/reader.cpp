#include <tarnwick/json/reader.hpp>

#include <tarnwick/utf8.hpp>

#include <tarnwick/quote.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

namespace tarnwick::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end a plain run inside a string: the quote, the backslash and control characters.
constexpr bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Advances over a plain run; `high` collects whether any byte was non-ASCII. Sixteen bytes at a
// time through the compiler's portable vectors (SSE2 or NEON).
[[gnu::always_inline]] inline const char* scan_plain(const char* p, const char* end, bool& high) {
    if constexpr (std::endian::native == std::endian::little) {
        using Bytes = unsigned char __attribute__((vector_size(16)));
        constexpr std::uint64_t top_bits = 0x8080808080808080ull;
        std::uint64_t seen = 0;
        while (end - p >= 16) {
            Bytes v;
            std::memcpy(&v, p, 16);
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
            const int lane = __builtin_ctzll(stop[half]) / 8;
            const std::uint64_t before = lane == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * lane);
            seen |= half == 0 ? (bytes[0] & before) : (bytes[0] | (bytes[1] & before));
            if (seen & top_bits) high = true;
            return p + half * 8 + lane;
        }
        if (seen & top_bits) high = true;
    }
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

bool overflows_u64(std::uint64_t value, std::uint64_t digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

}  // namespace

std::string_view syntax_message(Syntax code) {
    switch (code) {
        case Syntax::eof_while_parsing_list: return "EOF while parsing a list";
        case Syntax::eof_while_parsing_object: return "EOF while parsing an object";
        case Syntax::eof_while_parsing_string: return "EOF while parsing a string";
        case Syntax::eof_while_parsing_value: return "EOF while parsing a value";
        case Syntax::expected_colon: return "expected `:`";
        case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
        case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
        case Syntax::expected_ident: return "expected ident";
        case Syntax::expected_value: return "expected value";
        case Syntax::invalid_escape: return "invalid escape";
        case Syntax::invalid_number: return "invalid number";
        case Syntax::number_out_of_range: return "number out of range";
        case Syntax::invalid_unicode_code_point: return "invalid unicode code point";
        case Syntax::control_character_in_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::key_must_be_a_string: return "key must be a string";
        case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
        case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
        case Syntax::trailing_comma: return "trailing comma";
        case Syntax::trailing_characters: return "trailing characters";
        case Syntax::recursion_limit_exceeded: return "recursion limit exceeded";
    }
    return "invalid JSON";
}

// ---------------------------------------------------------------------------------------------
// Bytes and positions

Reader::Reader(std::string_view document)
    : begin_(document.data()), cur_(document.data()), end_(document.data() + document.size()) {}

Reader::Reader(InputStream& stream)
    : begin_(nullptr), cur_(nullptr), end_(nullptr), stream_(&stream),
      buffer_(std::make_unique<char[]>(kStreamBufferSize)) {
    begin_ = cur_ = end_ = buffer_.get();
}

bool Reader::refill() {
    if (stream_ == nullptr || stream_done_) return false;
    // The bytes leaving the buffer move into the base position.
    const char* last_newline = nullptr;
    for (const char* p = begin_; p != end_;) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end_ - p));
        if (hit == nullptr) break;
        last_newline = static_cast<const char*>(hit);
        ++base_line_;
        p = last_newline + 1;
    }
    if (last_newline != nullptr) {
        base_column_ = static_cast<std::size_t>(end_ - last_newline - 1);
    } else {
        base_column_ += static_cast<std::size_t>(end_ - begin_);
    }
    begin_ = cur_ = end_ = buffer_.get();
    auto got = stream_->read(buffer_.get(), kStreamBufferSize);
    if (auto* text = std::get_if<std::string>(&got)) {
        // Reading stops for good; the I/O error is what the caller sees.
        stream_done_ = true;
        fail(ErrorKind::io, std::move(*text), std::nullopt);
        return false;
    }
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) {
        stream_done_ = true;
        return false;
    }
    end_ = buffer_.get() + n;
    return true;
}

int Reader::peek() {
    if (cur_ == end_ && !refill()) {
        peeked_ = false;
        return -1;
    }
    peeked_ = true;
    return static_cast<unsigned char>(*cur_);
}

void Reader::advance() {
    ++cur_;
    peeked_ = false;
}

int Reader::next() {
    const int c = peek();
    if (c >= 0) advance();
    return c;
}

int Reader::peek_token() {
    for (;;) {
        while (cur_ != end_) {
            const char c = *cur_;
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
                peeked_ = true;
                return static_cast<unsigned char>(c);
            }
            ++cur_;
        }
        if (!refill()) {
            peeked_ = false;
            return -1;
        }
    }
}

Reader::Position Reader::position_before(const char* p) const {
    std::size_t line = base_line_;
    const char* line_start = nullptr;
    for (const char* q = begin_; q < p;) {
        const void* hit = std::memchr(q, '\n', static_cast<std::size_t>(p - q));
        if (hit == nullptr) break;
        ++line;
        line_start = static_cast<const char*>(hit) + 1;
        q = line_start;
    }
    const std::size_t column = line_start != nullptr
                                   ? static_cast<std::size_t>(p - line_start)
                                   : base_column_ + static_cast<std::size_t>(p - begin_);
    return {line, column};
}

Reader::Position Reader::position() const {
    return position_before(stream_ != nullptr && peeked_ ? cur_ + 1 : cur_);
}

Reader::Position Reader::peek_position() const {
    if (stream_ != nullptr) return position();
    return position_before(cur_ < end_ ? cur_ + 1 : end_);
}

// ---------------------------------------------------------------------------------------------
// Errors

Error Reader::take_error() {
    Error error = std::move(*error_);
    error_.reset();
    return error;
}

bool Reader::fail(ErrorKind kind, std::string message, std::optional<Position> where) {
    if (error_) return false;
    Error& error = error_.emplace();
    error.kind = kind;
    error.message = std::move(message);
    std::vector<PathSegment> segments(path_.begin(),
                                      path_.begin() + static_cast<std::ptrdiff_t>(path_size_));
    // A failure while looking for or reading a key has no name for its step.
    if (reading_key_) segments.push_back(PathSegment{});
    error.path = Path(std::move(segments));
    if (where) {
        error.line = where->line;
        error.column = where->column;
    }
    error_awaits_position_ = kind == ErrorKind::data && !where;
    return false;
}

bool Reader::fail_at(Syntax code) {
    return fail(ErrorKind::syntax, std::string(syntax_message(code)), position());
}

bool Reader::fail_syntax_at_peek(Syntax code) {
    return fail(ErrorKind::syntax, std::string(syntax_message(code)), peek_position());
}

bool Reader::fail_data(std::string message) {
    return fail(ErrorKind::data, std::move(message), std::nullopt);
}

bool Reader::fail_data_here(std::string message) {
    return fail(ErrorKind::data, std::move(message), position());
}

void Reader::place_pending_error() {
    if (!error_ || !error_awaits_position_) return;
    const Position where = position();
    error_->line = where.line;
    error_->column = where.column;
    error_awaits_position_ = false;
}

// ---------------------------------------------------------------------------------------------
// Literals and numbers

bool Reader::expect_ident(std::string_view rest) {
    for (const char expected : rest) {
        const int c = next();
        if (c < 0) return fail_at(Syntax::eof_while_parsing_value);
        if (c != static_cast<unsigned char>(expected)) return fail_at(Syntax::expected_ident);
    }
    return true;
}

void Reader::take_number_byte(int c) {
    number_text_.push_back(static_cast<char>(c));
    advance();
}

// At a peeked "-" or digit. Consumes exactly what a JSON number parser consumes, errors included.
bool Reader::parse_number(Number& out) {
    number_text_.clear();
    bool positive = true;
    if (peek() == '-') {
        take_number_byte('-');
        positive = false;
    }
    const int c = next();
    if (c < 0) return fail_at(Syntax::eof_while_parsing_value);
    number_text_.push_back(static_cast<char>(c));
    if (c == '0') {
        if (is_digit(peek())) return fail_at_peek(Syntax::invalid_number);
        return parse_number_tail(positive, 0, out);
    }
    if (!is_digit(c)) return fail_at(Syntax::invalid_number);
    std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
        const int d = peek();
        if (!is_digit(d)) return parse_number_tail(positive, significand, out);
        const auto digit = static_cast<std::uint64_t>(d - '0');
        if (overflows_u64(significand, digit)) {
            // Too long for an integer: the remaining digits only scale the float.
            std::int32_t exponent = 0;
            int e = peek();
            while (is_digit(e)) {
                take_number_byte(e);
                ++exponent;
                e = peek();
            }
            if (e == '.') return parse_decimal(positive, significand, exponent, out);
            if (e == 'e' || e == 'E') return parse_exponent(positive, significand, exponent, out);
            return finish_float(positive, significand, exponent, out);
        }
        take_number_byte(d);
        significand = significand * 10 + digit;
    }
}

bool Reader::parse_number_tail(bool positive, std::uint64_t significand, Number& out) {
    const int c = peek();
    if (c == '.') return parse_decimal(positive, significand, 0, out);
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, 0, out);
    if (positive) {
        out.kind = Number::Kind::unsigned_integer;
        out.unsigned_integer = significand;
        return true;
    }
    const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
    if (negated >= 0) {
        // -0 and integers below the signed range read as floats.
        out.kind = Number::Kind::floating;
        out.floating = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::signed_integer;
        out.signed_integer = negated;
    }
    return true;
}

bool Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out) {
    take_number_byte('.');
    std::int32_t after_point = 0;
    int c = peek();
    while (is_digit(c)) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (overflows_u64(significand, digit)) {
            while (is_digit(c)) {
                take_number_byte(c);
                c = peek();
            }
            if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent + after_point, out);
            return finish_float(positive, significand, exponent + after_point, out);
        }
        take_number_byte(c);
        significand = significand * 10 + digit;
        --after_point;
        c = peek();
    }
    if (after_point == 0) {
        return fail_at_peek(c < 0 ? Syntax::eof_while_parsing_value : Syntax::invalid_number);
    }
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent + after_point, out);
    return finish_float(positive, significand, exponent + after_point, out);
}

bool Reader::parse_exponent(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out) {
    take_number_byte(peek());
    bool positive_exponent = true;
    int c = peek();
    if (c == '+' || c == '-') {
        positive_exponent = c == '+';
        take_number_byte(c);
    }
    c = next();
    if (c < 0) return fail_at(Syntax::eof_while_parsing_value);
    if (!is_digit(c)) return fail_at(Syntax::invalid_number);
    number_text_.push_back(static_cast<char>(c));
    std::int32_t value = c - '0';
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    for (c = peek(); is_digit(c); c = peek()) {
        take_number_byte(c);
        const std::int32_t digit = c - '0';
        if (value >= max / 10 && (value > max / 10 || digit > max % 10)) {
            if (significand != 0 && positive_exponent) return fail_at(Syntax::number_out_of_range);
            for (c = peek(); is_digit(c); c = peek()) take_number_byte(c);
            out.kind = Number::Kind::floating;
            out.floating = positive ? 0.0 : -0.0;
            return true;
        }
        value = value * 10 + digit;
    }
    const std::int64_t total = positive_exponent ? std::int64_t{exponent} + value : std::int64_t{exponent} - value;
    const auto clamped = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(total, std::numeric_limits<std::int32_t>::min(), max));
    return finish_float(positive, significand, clamped, out);
}

bool Reader::finish_float(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out) {
    out.kind = Number::Kind::floating;
    const char* first = number_text_.data();
    const char* last = first + number_text_.size();
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        int digits = 0;
        for (std::uint64_t s = significand; s != 0; s /= 10) ++digits;
        if (significand != 0 && digits + exponent > 0) return fail_at(Syntax::number_out_of_range);
        value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc()) {
        return fail_at(Syntax::invalid_number);
    }
    out.floating = value;
    return true;
}

bool Reader::skip_integer() {
    const int c = next();
    if (c == '0') {
        if (is_digit(peek())) return fail_at_peek(Syntax::invalid_number);
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek())) advance();
    } else {
        return fail_at(Syntax::invalid_number);
    }
    const int tail = peek();
    if (tail == '.') return skip_decimal();
    if (tail == 'e' || tail == 'E') return skip_exponent();
    return true;
}

bool Reader::skip_decimal() {
    advance();
    bool digits = false;
    while (is_digit(peek())) {
        advance();
        digits = true;
    }
    if (!digits) return fail_at_peek(Syntax::invalid_number);
    const int tail = peek();
    if (tail == 'e' || tail == 'E') return skip_exponent();
    return true;
}

bool Reader::skip_exponent() {
    advance();
    const int sign = peek();
    if (sign == '+' || sign == '-') advance();
    if (!is_digit(next())) return fail_at(Syntax::invalid_number);
    while (is_digit(peek())) advance();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Strings

bool Reader::parse_string(std::string_view& text) {
    bool high = false;
    bool decoding = false;
    const char* start = cur_;
    for (;;) {
        const char* p = scan_plain(cur_, end_, high);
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
            peeked_ = false;
            if (high && !is_valid_utf8(text)) return fail_at(Syntax::invalid_unicode_code_point);
            return true;
        }
        if (!decoding) decode_buffer_.clear();
        decoding = true;
        decode_buffer_.append(start, p);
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
        if (c != '\\') return fail_at(Syntax::control_character_in_string);
        if (!parse_escape(decode_buffer_)) return false;
        start = cur_;
    }
}

bool Reader::parse_escape(std::string& out) {
    const int c = next();
    switch (c) {
        case -1: return fail_at(Syntax::eof_while_parsing_string);
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': return parse_unicode_escape(out);
        default: return fail_at(Syntax::invalid_escape);
    }
}

bool Reader::decode_hex_escape(std::uint16_t& out) {
    unsigned value = 0;
    bool valid = true;
    if (end_ - cur_ >= 4) {
        // All four digits are in the buffer.
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(static_cast<unsigned char>(cur_[i]));
            valid = valid && digit >= 0;
            value = (value << 4) | static_cast<unsigned>(digit & 0xF);
        }
        cur_ += 4;
        peeked_ = false;
        if (!valid) return fail_at(Syntax::invalid_escape);
        out = static_cast<std::uint16_t>(value);
        return true;
    }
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
    append_utf8(out, ((std::uint32_t{first} - 0xD800) << 10 | (std::uint32_t{second} - 0xDC00)) + 0x10000);
    return true;
}

bool Reader::skip_string() {
    bool high = false;
    for (;;) {
        const char* p = scan_plain(cur_, end_, high);
        cur_ = p;
        if (p == end_) {
            if (refill()) continue;
            return fail_at(Syntax::eof_while_parsing_string);
        }
        const auto c = static_cast<unsigned char>(*p);
        advance();
        if (c == '"') return true;
        if (c != '\\') return fail_at(Syntax::control_character_in_string);
        if (!skip_escape()) return false;
    }
}

bool Reader::skip_escape() {
    const int c = next();
    switch (c) {
        case -1: return fail_at(Syntax::eof_while_parsing_string);
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
        case 'u': {
            std::uint16_t ignored = 0;
            return decode_hex_escape(ignored);
        }
        default: return fail_at(Syntax::invalid_escape);
    }
}

// ---------------------------------------------------------------------------------------------
// Values

bool Reader::fail_invalid_type(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case 'n':
            advance();
            if (!expect_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            advance();
            if (!expect_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            advance();
            if (!expect_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number number;
            if (!parse_number(number)) return false;
            found = describe_number(number);
            break;
        }
        case '"': {
            advance();
            std::string_view text;
            if (!parse_string(text)) return false;
            found = "string " + tarnwick::quote_path(text);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: return fail_at_peek(Syntax::expected_value);
    }
    return fail_data_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool Reader::read_string(std::string& out, std::string_view expected) {
    const int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    if (c != '"') return fail_invalid_type(expected);
    advance();
    std::string_view text;
    if (!parse_string(text)) return false;
    out.assign(text);
    return true;
}

bool Reader::read_bool(bool& out, std::string_view expected) {
    const int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    if (c == 't') {
        advance();
        out = true;
        return expect_ident("rue");
    }
    if (c == 'f') {
        advance();
        out = false;
        return expect_ident("alse");
    }
    return fail_invalid_type(expected);
}

bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type_name) {
    const int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    if (c != '-' && !is_digit(c)) return fail_invalid_type(type_name);
    Number number;
    if (!parse_number(number)) return false;
    switch (number.kind) {
        case Number::Kind::unsigned_integer:
            if (number.unsigned_integer > max) {
                return fail_data_here(fmt::format("invalid value: integer `{}`, expected {}",
                                                  number.unsigned_integer, type_name));
            }
            out = number.unsigned_integer;
            return true;
        case Number::Kind::signed_integer:
            return fail_data_here(fmt::format("invalid value: integer `{}`, expected {}",
                                              number.signed_integer, type_name));
        case Number::Kind::floating:
            return fail_data_here(fmt::format("invalid type: {}, expected {}", describe_number(number), type_name));
    }
    return false;
}

bool Reader::read_float(float& out, std::string_view type_name) {
    const int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    if (c != '-' && !is_digit(c)) return fail_invalid_type(type_name);
    Number number;
    if (!parse_number(number)) return false;
    switch (number.kind) {
        case Number::Kind::unsigned_integer: out = static_cast<float>(number.unsigned_integer); break;
        case Number::Kind::signed_integer: out = static_cast<float>(number.signed_integer); break;
        case Number::Kind::floating: {
            // Beyond the float range the nearest value is an infinity (0x1.ffffffp127 is the tie).
            const double v = number.floating;
            constexpr double limit = 0x1.ffffffp127;
            if (v >= limit || v <= -limit) {
                out = v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            } else {
                out = static_cast<float>(v);
            }
            break;
        }
    }
    return true;
}

bool Reader::read_null(bool& is_null) {
    is_null = false;
    if (peek_token() != 'n') return true;
    advance();
    if (!expect_ident("ull")) return false;
    is_null = true;
    return true;
}

bool Reader::read_dynamic(nlohmann::json& out) {
    const int c = peek_token();
    switch (c) {
        case -1: return fail_at_peek(Syntax::eof_while_parsing_value);
        case 'n': advance(); out = nullptr; return expect_ident("ull");
        case 't': advance(); out = true; return expect_ident("rue");
        case 'f': advance(); out = false; return expect_ident("alse");
        case '"': {
            advance();
            std::string_view text;
            if (!parse_string(text)) return false;
            out = std::string(text);
            return true;
        }
        case '[': {
            if (!enter_nested()) return false;
            out = nlohmann::json::array();
            Sequence sequence;
            bool ok = true;
            for (;;) {
                bool has = false;
                if (!next_element(sequence, has)) { ok = false; break; }
                if (!has) break;
                push_index(sequence.index++);
                nlohmann::json item;
                ok = read_dynamic(item);
                pop_path();
                if (!ok) break;
                out.push_back(std::move(item));
            }
            leave_nested();
            return finish_sequence(ok);
        }
        case '{': {
            if (!enter_nested()) return false;
            out = nlohmann::json::object();
            auto& members = out.get_ref<nlohmann::json::object_t&>();
            Object object;
            bool ok = true;
            for (;;) {
                bool has = false;
                std::string_view key;
                if (!next_key(object, has, key)) { ok = false; break; }
                if (!has) break;
                std::string name(key);
                if (!object_colon()) { ok = false; break; }
                push_key(name);
                nlohmann::json value;
                ok = read_dynamic(value);
                pop_path();
                if (!ok) break;
                // A repeated name keeps its last value.
                members.insert_or_assign(std::move(name), std::move(value));
            }
            leave_nested();
            return finish_object(ok);
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number number;
                if (!parse_number(number)) return false;
                switch (number.kind) {
                    case Number::Kind::unsigned_integer: out = number.unsigned_integer; break;
                    case Number::Kind::signed_integer: out = number.signed_integer; break;
                    case Number::Kind::floating: out = number.floating; break;
                }
                return true;
            }
            return fail_at_peek(Syntax::expected_value);
    }
}

bool Reader::read_content(Content& out) {
    const int c = peek_token();
    switch (c) {
        case -1: return fail_at_peek(Syntax::eof_while_parsing_value);
        case 'n': advance(); out.kind = Content::Kind::null; return expect_ident("ull");
        case 't': advance(); out.kind = Content::Kind::boolean; out.boolean = true; return expect_ident("rue");
        case 'f': advance(); out.kind = Content::Kind::boolean; out.boolean = false; return expect_ident("alse");
        case '"': {
            advance();
            out.kind = Content::Kind::string;
            std::string_view text;
            if (!parse_string(text)) return false;
            out.string.assign(text);
            return true;
        }
        case '[': {
            if (!enter_nested()) return false;
            out.kind = Content::Kind::sequence;
            Sequence sequence;
            bool ok = true;
            for (;;) {
                bool has = false;
                if (!next_element(sequence, has)) { ok = false; break; }
                if (!has) break;
                push_index(sequence.index++);
                ok = read_content(out.items.emplace_back());
                pop_path();
                if (!ok) break;
            }
            leave_nested();
            return finish_sequence(ok);
        }
        case '{': {
            if (!enter_nested()) return false;
            out.kind = Content::Kind::map;
            Object object;
            bool ok = true;
            for (;;) {
                bool has = false;
                std::string_view key;
                if (!next_key(object, has, key)) { ok = false; break; }
                if (!has) break;
                auto& member = out.members.emplace_back();
                member.key.assign(key);
                if (!object_colon()) { ok = false; break; }
                push_key(member.key);
                ok = read_content(member.value);
                pop_path();
                if (!ok) break;
            }
            leave_nested();
            return finish_object(ok);
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number number;
                if (!parse_number(number)) return false;
                switch (number.kind) {
                    case Number::Kind::unsigned_integer:
                        out.kind = Content::Kind::unsigned_integer;
                        out.unsigned_integer = number.unsigned_integer;
                        break;
                    case Number::Kind::signed_integer:
                        out.kind = Content::Kind::signed_integer;
                        out.signed_integer = number.signed_integer;
                        break;
                    case Number::Kind::floating:
                        out.kind = Content::Kind::floating;
                        out.floating = number.floating;
                        break;
                }
                return true;
            }
            return fail_at_peek(Syntax::expected_value);
    }
}

// Iterative, so a skipped value may nest to any depth.
bool Reader::skip_value() {
    skip_frames_.clear();
    char enclosing = 0;
    for (;;) {
        const int c = peek_token();
        char frame = 0;
        switch (c) {
            case -1: return fail_at_peek(Syntax::eof_while_parsing_value);
            case 'n': advance(); if (!expect_ident("ull")) return false; break;
            case 't': advance(); if (!expect_ident("rue")) return false; break;
            case 'f': advance(); if (!expect_ident("alse")) return false; break;
            case '-': advance(); if (!skip_integer()) return false; break;
            case '"': advance(); if (!skip_string()) return false; break;
            case '[': case '{':
                if (enclosing != 0) skip_frames_.push_back(enclosing);
                enclosing = 0;
                advance();
                frame = static_cast<char>(c);
                break;
            default:
                if (!is_digit(c)) return fail_at_peek(Syntax::expected_value);
                if (!skip_integer()) return false;
        }
        bool accept_comma = false;
        if (frame == 0) {
            if (enclosing != 0) {
                frame = enclosing;
                enclosing = 0;
            } else if (!skip_frames_.empty()) {
                frame = skip_frames_.back();
                skip_frames_.pop_back();
            } else {
                return true;
            }
            accept_comma = true;
        }
        for (;;) {
            const int t = peek_token();
            if (t == ',' && accept_comma) {
                advance();
                break;
            }
            if ((t == ']' && frame == '[') || (t == '}' && frame == '{')) {
                advance();
                if (skip_frames_.empty()) return true;
                frame = skip_frames_.back();
                skip_frames_.pop_back();
                accept_comma = true;
                continue;
            }
            if (t < 0) {
                return fail_at_peek(frame == '[' ? Syntax::eof_while_parsing_list : Syntax::eof_while_parsing_object);
            }
            if (accept_comma) {
                return fail_at_peek(frame == '[' ? Syntax::expected_list_comma_or_end
                                                 : Syntax::expected_object_comma_or_end);
            }
            break;
        }
        if (frame == '{') {
            const int q = peek_token();
            if (q < 0) return fail_at_peek(Syntax::eof_while_parsing_object);
            if (q != '"') return fail_at_peek(Syntax::key_must_be_a_string);
            advance();
            if (!skip_string()) return false;
            const int colon = peek_token();
            if (colon < 0) return fail_at_peek(Syntax::eof_while_parsing_object);
            if (colon != ':') return fail_at_peek(Syntax::expected_colon);
            advance();
        }
        enclosing = frame;
    }
}

// ---------------------------------------------------------------------------------------------
// Containers

bool Reader::enter_nested() {
    if (--remaining_depth_ == 0) return fail_at_peek(Syntax::recursion_limit_exceeded);
    advance();
    return true;
}

bool Reader::next_element(Sequence& sequence, bool& has) {
    has = false;
    int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_list);
    if (c == ']') return true;
    if (sequence.first) {
        sequence.first = false;
        has = true;
        return true;
    }
    if (c != ',') return fail_at_peek(Syntax::expected_list_comma_or_end);
    advance();
    c = peek_token();
    if (c == ']') return fail_at_peek(Syntax::trailing_comma);
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    has = true;
    return true;
}

bool Reader::next_key(Object& object, bool& has, std::string_view& key) {
    has = false;
    reading_key_ = true;
    int c = peek_token();
    bool ok = true;
    if (c < 0) {
        ok = fail_at_peek(Syntax::eof_while_parsing_object);
    } else if (c == '}') {
        reading_key_ = false;
        return true;
    } else if (object.first) {
        object.first = false;
        if (c != '"') ok = fail_at_peek(Syntax::key_must_be_a_string);
    } else if (c == ',') {
        advance();
        c = peek_token();
        if (c == '}') {
            ok = fail_at_peek(Syntax::trailing_comma);
        } else if (c < 0) {
            ok = fail_at_peek(Syntax::eof_while_parsing_value);
        } else if (c != '"') {
            ok = fail_at_peek(Syntax::key_must_be_a_string);
        }
    } else {
        ok = fail_at_peek(Syntax::expected_object_comma_or_end);
    }
    if (ok) {
        advance();
        ok = parse_string(key);
    }
    reading_key_ = false;
    has = ok;
    return ok;
}

bool Reader::object_colon() {
    const int c = peek_token();
    if (c == ':') {
        advance();
        return true;
    }
    return fail_at_peek(c < 0 ? Syntax::eof_while_parsing_object : Syntax::expected_colon);
}

bool Reader::finish_sequence(bool ok) {
    bool closed = true;
    const int c = peek_token();
    if (c == ']') {
        advance();
    } else if (c == ',') {
        advance();
        closed = fail_at_peek(peek_token() == ']' ? Syntax::trailing_comma : Syntax::trailing_characters);
    } else {
        closed = fail_at_peek(c < 0 ? Syntax::eof_while_parsing_list : Syntax::trailing_characters);
    }
    if (!ok) {
        place_pending_error();
        return false;
    }
    return closed;
}

bool Reader::finish_object(bool ok) {
    bool closed = true;
    const int c = peek_token();
    if (c == '}') {
        advance();
    } else if (c == ',') {
        closed = fail_at_peek(Syntax::trailing_comma);
    } else {
        closed = fail_at_peek(c < 0 ? Syntax::eof_while_parsing_object : Syntax::trailing_characters);
    }
    if (!ok) {
        place_pending_error();
        return false;
    }
    return closed;
}

bool Reader::finish_document() {
    if (failed()) return false;
    if (peek_token() >= 0) return fail_at_peek(Syntax::trailing_characters);
    return !failed();
}

// ---------------------------------------------------------------------------------------------
// Path

void Reader::push_key(std::string_view key) {
    if (path_size_ == path_.size()) path_.emplace_back();
    PathSegment& segment = path_[path_size_++];
    segment.kind = PathSegment::Kind::key;
    segment.key.assign(key);
}

void Reader::push_index(std::size_t index) {
    if (path_size_ == path_.size()) path_.emplace_back();
    PathSegment& segment = path_[path_size_++];
    segment.kind = PathSegment::Kind::index;
    segment.index = index;
}

}  // namespace tarnwick::json
