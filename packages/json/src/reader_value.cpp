/*
 * Reads typed values for record fields and whole untyped values, and skips values that nothing
 * reads. The read_* helpers peek the next token. They pass a token of the wrong kind to
 * fail_invalid_type, which consumes a scalar before reporting so that the error sits at the
 * scalar's last byte. read_value walks any value once, recursively, and builds it through a
 * builder type, so read_dynamic and read_content share one walk. skip_value checks the same syntax
 * with an explicit stack in skip_frames_ instead of recursion.
 */
#include <tarnwick/json/reader.hpp>

#include "ascii.hpp"

#include <tarnwick/quote.hpp>

#include <fmt/format.h>

#include <limits>

namespace tarnwick::json {

using detail::is_digit;

// The caller has already peeked the first letter, so it is advanced over and only the rest is
// compared. Each byte is consumed before the comparison, so `tru}` fails at the `}`, column 12 in
// `{"name":tru}`.
bool Reader::take_literal(std::string_view word) {
    advance();
    for (const char expected : word.substr(1)) {
        const int c = next();
        if (c < 0) return fail_at(Syntax::eof_while_parsing_value);
        if (c != static_cast<unsigned char>(expected)) return fail_at(Syntax::expected_ident);
    }
    return true;
}

// Consumes a scalar before describing it, so the data error sits at the scalar's last byte. `[`
// and `{` are only peeked, which leaves the position just before them. If consuming the scalar
// fails, that syntax error is reported instead.
bool Reader::fail_invalid_type(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case 'n':
            if (!take_literal("null")) return false;
            found = "null";
            break;
        case 't':
            if (!take_literal("true")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            if (!take_literal("false")) return false;
            found = "boolean `false`";
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number number;
            if (!scan_number(&number)) return false;
            found = describe_number(number);
            break;
        }
        case '"': {
            advance();
            std::string_view text;
            if (!parse_string(text)) return false;
            found = "string " + tarnwick::debug_quote(text);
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
    // The view may point into the input or into decode_buffer_, so it is copied out before
    // anything else is read.
    out.assign(text);
    return true;
}

bool Reader::read_bool(bool& out, std::string_view expected) {
    const int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    // out is written before the literal is checked, so it changes even when the read then fails.
    if (c == 't') {
        out = true;
        return take_literal("true");
    }
    if (c == 'f') {
        out = false;
        return take_literal("false");
    }
    return fail_invalid_type(expected);
}

// Succeeds only for a number that scan_number classed as unsigned and that is at most max. A
// signed integer is reported as an invalid value and a floating one as an invalid type. For
// example, `-1` is signed, while `-0`, `1e3` and 18446744073709551616 come back as floating.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type_name) {
    const int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    if (c != '-' && !is_digit(c)) return fail_invalid_type(type_name);
    Number number;
    if (!scan_number(&number)) return false;
    switch (number.kind) {
        case Number::Kind::unsigned_integer:
            if (number.unsigned_integer > max) {
                return fail_data_here(
                    fmt::format("invalid value: integer `{}`, expected {}", number.unsigned_integer, type_name));
            }
            out = number.unsigned_integer;
            return true;
        case Number::Kind::signed_integer:
            return fail_data_here(
                fmt::format("invalid value: integer `{}`, expected {}", number.signed_integer, type_name));
        case Number::Kind::floating:
            return fail_data_here(fmt::format("invalid type: {}, expected {}", describe_number(number), type_name));
    }
    // Reached only if kind holds none of the three enumerators.
    return false;
}

bool Reader::read_float(float& out, std::string_view type_name) {
    const int c = peek_token();
    if (c < 0) return fail_at_peek(Syntax::eof_while_parsing_value);
    if (c != '-' && !is_digit(c)) return fail_invalid_type(type_name);
    Number number;
    if (!scan_number(&number)) return false;
    switch (number.kind) {
        // A float has a 24-bit significand, so integers above 2^24 can lose low digits in these
        // conversions.
        case Number::Kind::unsigned_integer: out = static_cast<float>(number.unsigned_integer); break;
        case Number::Kind::signed_integer: out = static_cast<float>(number.signed_integer); break;
        case Number::Kind::floating: {
            // Beyond the float range the nearest value is an infinity (0x1.ffffffp127 is the tie).
            const double v = number.floating;
            // 0x1.ffffffp127 lies halfway between the largest float, 0x1.fffffep127, and 2^128.
            // Converting a double outside the float range is undefined behaviour, so such values
            // are mapped to an infinity here instead of being cast.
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

// Consumes input only when the next token starts with `n`. Any other token is left for the caller
// to read, with is_null false and success returned.
bool Reader::read_null(bool& is_null) {
    is_null = false;
    if (peek_token() != 'n') return true;
    if (!take_literal("null")) return false;
    is_null = true;
    return true;
}

namespace {

// How the one walk over any value builds what it reads.
struct DynamicBuilder {
    using Value = nlohmann::json;
    static void null(Value& out) { out = nullptr; }
    static void boolean(Value& out, bool value) { out = value; }
    static void string(Value& out, std::string_view text) { out = std::string(text); }
    static void number(Value& out, const Number& number) {
        switch (number.kind) {
            case Number::Kind::unsigned_integer: out = number.unsigned_integer; break;
            case Number::Kind::signed_integer: out = number.signed_integer; break;
            case Number::Kind::floating: out = number.floating; break;
        }
    }
    static void sequence(Value& out) { out = Value::array(); }
    // The returned element is filled by the recursive read before the next item is added.
    static Value& item(Value& out) { return out.emplace_back(); }
    // The default nlohmann::json object type is a std::map, so members come out sorted by key
    // rather than in read order.
    static void map(Value& out) { out = Value::object(); }
    // A repeated name keeps its last value.
    static Value& member(Value& out, std::string_view key) { return out.get_ref<Value::object_t&>()[std::string(key)]; }
};

// Fills a Content tree, keeping items and members in read order.
struct ContentBuilder {
    using Value = Content;
    static void null(Value& out) { out.kind = Content::Kind::null; }
    static void boolean(Value& out, bool value) {
        out.kind = Content::Kind::boolean;
        out.boolean = value;
    }
    static void string(Value& out, std::string_view text) {
        out.kind = Content::Kind::string;
        out.string.assign(text);
    }
    static void number(Value& out, const Number& number) {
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
    }
    static void sequence(Value& out) { out.kind = Content::Kind::sequence; }
    // items and members are vectors, so a returned reference is valid only until the next
    // emplace_back on the same vector. read_value finishes each element before asking for the next
    // one.
    static Value& item(Value& out) { return out.items.emplace_back(); }
    static void map(Value& out) { out.kind = Content::Kind::map; }
    // Every member is kept, repeated names included.
    static Value& member(Value& out, std::string_view key) {
        auto& member = out.members.emplace_back();
        member.key.assign(key);
        return member.value;
    }
};

}  // namespace

template <class Builder>
bool Reader::read_value(typename Builder::Value& out) {
    // Each builder setter runs before its literal is checked, so out can already hold a value when
    // the read fails.
    const int c = peek_token();
    switch (c) {
        case -1: return fail_at_peek(Syntax::eof_while_parsing_value);
        case 'n': Builder::null(out); return take_literal("null");
        case 't': Builder::boolean(out, true); return take_literal("true");
        case 'f': Builder::boolean(out, false); return take_literal("false");
        case '"': {
            advance();
            std::string_view text;
            if (!parse_string(text)) return false;
            Builder::string(out, text);
            return true;
        }
        case '[': {
            // enter_nested bounds the depth of what is read. Once it has succeeded, leave_nested
            // runs on every exit below, failures included, and finish_sequence then receives the
            // outcome.
            if (!enter_nested()) return false;
            Builder::sequence(out);
            Sequence sequence;
            bool ok = true;
            for (;;) {
                bool has = false;
                if (!next_element(sequence, has)) {
                    ok = false;
                    break;
                }
                if (!has) break;
                // The index is on the path only while its element is read, so an error inside
                // names it, as in `extra.k[1].z`. pop_path runs whether or not the read succeeded.
                push_index(sequence.index++);
                ok = read_value<Builder>(Builder::item(out));
                pop_path();
                if (!ok) break;
            }
            leave_nested();
            return finish_sequence(ok);
        }
        case '{': {
            if (!enter_nested()) return false;
            Builder::map(out);
            Object object;
            bool ok = true;
            for (;;) {
                bool has = false;
                std::string_view key;
                if (!next_key(object, has, key)) {
                    ok = false;
                    break;
                }
                if (!has) break;
                typename Builder::Value& value = Builder::member(out, key);
                // The key stays in view: the colon is not a string.
                if (!object_colon()) {
                    ok = false;
                    break;
                }
                // The key is pushed only after the colon has been read and is popped after the
                // value, successful or not.
                push_key(key);
                ok = read_value<Builder>(value);
                pop_path();
                if (!ok) break;
            }
            leave_nested();
            return finish_object(ok);
        }
        default: {
            // Only `-` or a digit can start a number; anything else cannot start a value at all.
            if (c != '-' && !is_digit(c)) return fail_at_peek(Syntax::expected_value);
            Number number;
            if (!scan_number(&number)) return false;
            Builder::number(out, number);
            return true;
        }
    }
}

// Both entry points share read_value and differ only in the builder, so nlohmann::json and Content
// are held to the same syntax and the same depth limit.
bool Reader::read_dynamic(nlohmann::json& out) { return read_value<DynamicBuilder>(out); }

bool Reader::read_content(Content& out) { return read_value<ContentBuilder>(out); }

// Iterative, so a skipped value may nest to any depth.
bool Reader::skip_value() {
    skip_frames_.clear();
    // `enclosing` is the container whose element or closer comes next, or 0 before the first
    // value. skip_frames_ holds the containers around it, innermost last. Trace of `[[1],2]`: the
    // outer `[` becomes enclosing; the inner `[` pushes it and takes its place; after `1`, the
    // inner `]` pops the outer frame; `,` and `2` follow; the last `]` finds the stack empty and
    // returns.
    char enclosing = 0;
    for (;;) {
        const int c = peek_token();
        char frame = 0;
        switch (c) {
            case -1: return fail_at_peek(Syntax::eof_while_parsing_value);
            case 'n':
                if (!take_literal("null")) return false;
                break;
            case 't':
                if (!take_literal("true")) return false;
                break;
            case 'f':
                if (!take_literal("false")) return false;
                break;
            case '-':
                if (!scan_number(nullptr)) return false;
                break;
            case '"':
                advance();
                if (!skip_string()) return false;
                break;
            case '[':
            case '{':
                // Opening a container pushes the one it sits in and makes the new one current.
                // accept_comma stays false, so an immediate closer ends it, as in `[]`, while a
                // comma is refused.
                if (enclosing != 0) skip_frames_.push_back(enclosing);
                enclosing = 0;
                advance();
                frame = static_cast<char>(c);
                break;
            default:
                if (!is_digit(c)) return fail_at_peek(Syntax::expected_value);
                if (!scan_number(nullptr)) return false;
        }
        bool accept_comma = false;
        // After a finished scalar, control returns to the current container, where a comma or the
        // closer must follow. With no container open, that scalar was the whole value and skipping
        // ends.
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
            // After a closer, the next frame out is popped and the loop looks again for its comma
            // or closer, so `[[1]]` closes both levels here. The outermost closer ends the skip.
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
            // Right after an opener the byte is left for the next pass: a value for `[`, or a key
            // for `{`.
            break;
        }
        // Every object element starts with a string key and a colon. A trailing comma as in
        // `{"a":1,}` therefore fails here, with a key that is not a string, while `[1,]` fails on
        // the next pass with a missing value.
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
        // The frame becomes current again, so the next value is read as one of its elements.
        enclosing = frame;
    }
}

}  // namespace tarnwick::json
