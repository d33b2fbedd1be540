#include "chat_template/template_functions.hpp"

#include <tarnwick/jinja/error.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick_core::chat_template {

using tarnwick::jinja::CallArgs;
using tarnwick::jinja::Error;
using tarnwick::jinja::ErrorKind;
using tarnwick::jinja::Result;
using tarnwick::jinja::Value;

namespace {

// Decodes one UTF-8 character at `pos` (a lone invalid byte counts as one) and advances.
char32_t next_char(std::string_view s, std::size_t& pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (b < 0x80 || b < 0xC0 || pos + n > s.size()) {
        ++pos;
        return b;
    }
    char32_t cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    pos += n;
    return cp;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Start offsets of the characters of `s`, plus its size.
std::vector<std::size_t> char_bounds(std::string_view s) {
    std::vector<std::size_t> bounds;
    for (std::size_t pos = 0; pos < s.size(); next_char(s, pos)) bounds.push_back(pos);
    bounds.push_back(s.size());
    return bounds;
}

std::string_view strip_white_space(std::string_view s, bool at_end) {
    const auto bounds = char_bounds(s);
    std::size_t begin = 0, end = bounds.size() - 1;  // in characters
    auto white = [&](std::size_t i) {
        std::size_t pos = bounds[i];
        return is_white_space(next_char(s, pos));
    };
    if (at_end) while (end > begin && white(end - 1)) --end;
    else while (begin < end && white(begin)) ++begin;
    return s.substr(bounds[begin], bounds[end] - bounds[begin]);
}

// For each character of `chars` in turn, every repetition of it at that end is removed.
std::string_view strip_each(std::string_view s, std::string_view chars, bool at_end) {
    for (std::size_t pos = 0; pos < chars.size();) {
        const std::size_t start = pos;
        next_char(chars, pos);
        const std::string_view c = chars.substr(start, pos - start);
        if (at_end) while (s.ends_with(c)) s.remove_suffix(c.size());
        else while (s.starts_with(c)) s.remove_prefix(c.size());
    }
    return s;
}

Value split(std::string_view s, std::string_view separator) {
    std::vector<Value> pieces;
    if (separator.empty()) {
        pieces.push_back(Value::string({}));
        for (std::size_t pos = 0; pos < s.size();) {
            const std::size_t start = pos;
            next_char(s, pos);
            pieces.push_back(Value::string(std::string(s.substr(start, pos - start))));
        }
        pieces.push_back(Value::string({}));
        return Value::list(std::move(pieces));
    }
    std::size_t from = 0;
    while (true) {
        const std::size_t hit = s.find(separator, from);
        pieces.push_back(Value::string(std::string(s.substr(from, hit == std::string_view::npos ? hit : hit - from))));
        if (hit == std::string_view::npos) break;
        from = hit + separator.size();
    }
    return Value::list(std::move(pieces));
}

Error unknown(std::string_view method) {
    return Error(ErrorKind::UnknownMethod, "string has no method named " + std::string(method));
}

}  // namespace

Result<Value> string_method(const Value& receiver, std::string_view method, const CallArgs& args) {
    const auto text = receiver.as_str();
    if (!text) return unknown(method);
    const std::optional<std::string_view> first = args.size() > 0 ? args[0].as_str() : std::nullopt;

    if (method == "split") {
        if (!first) return unknown(method);
        return split(*text, *first);
    }
    if (method == "rstrip" || method == "lstrip" || method == "strip") {
        std::string_view rest = *text;
        for (const bool at_end : {false, true}) {
            if (method == (at_end ? "lstrip" : "rstrip")) continue;
            rest = first ? strip_each(rest, *first, at_end) : strip_white_space(rest, at_end);
        }
        return Value::string(std::string(rest));
    }
    if (method == "endswith") {
        if (!first) return unknown(method);
        return Value(text->ends_with(*first));
    }
    if (method == "startswith") {
        if (!first) return unknown(method);
        return Value(text->starts_with(*first));
    }
    return unknown(method);
}

Result<Value> items_filter(const Value& input, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    if (!input.is_map()) return Error(ErrorKind::InvalidOperation, "items filter requires a mapping");
    std::vector<Value> pairs;
    pairs.reserve(input.map_len());
    for (auto& [key, value] : input.map_entries()) pairs.push_back(Value::list({std::move(key), std::move(value)}));
    return Value::list(std::move(pairs));
}

Result<Value> raise_exception(const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(1, 1));
    return Error(ErrorKind::InvalidOperation, args[0].to_string());
}

}  // namespace tarnwick_core::chat_template
