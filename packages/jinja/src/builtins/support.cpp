/*
 * Helpers shared by the built-ins. They read optional text and boolean arguments from CallArgs,
 * follow a dotted path of attributes and indexes through a value, and lower-case text one Unicode
 * code point at a time for case-insensitive comparisons.
 */
#include "builtins/support.hpp"

#include <tarnwick/utf8.hpp>

#include <utf8proc.h>

#include <charconv>

namespace tarnwick::jinja::builtins {

Result<std::string_view> text_arg(const CallArgs& args, std::size_t index, std::string_view name,
                                  std::string_view fallback) {
    const Value* v = args.get(index, name);
    // An argument given as none or undefined counts as absent and yields the fallback. Any other
    // value that is not a string is an error naming its kind.
    if (!v || v->is_none() || v->is_undefined()) return fallback;
    if (const auto s = v->as_str()) return *s;
    return invalid("argument `" + std::string(name) + "` must be a string, not " + std::string(v->kind_name()));
}

bool bool_arg(const CallArgs& args, std::size_t index, std::string_view name, bool fallback) {
    const Value* v = args.get(index, name);
    // Unlike text_arg, a none argument counts as given here and is tested for truth. Only an
    // absent or undefined argument falls back.
    return v && !v->is_undefined() ? v->is_true() : fallback;
}

Value attribute_path(const Value& value, std::string_view path) {
    Value current = value;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string_view part = path.substr(0, dot);
        std::int64_t index = 0;
        // A part that parses in full as a decimal 64-bit integer, '-1' included, is an index
        // passed to get_item. Anything else, such as '1a' or a number out of range, is an
        // attribute name. An empty path returns the value itself.
        const auto r = std::from_chars(part.data(), part.data() + part.size(), index);
        if (r.ec == std::errc() && r.ptr == part.data() + part.size()) current = current.get_item(Value(index));
        else current = current.get_attr(part);
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    return current;
}

std::string fold_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        // Each code point is lowered on its own by utf8proc, so the result can differ in byte
        // length from the input, and the reserve is only a first guess.
        const char32_t cp = next_code_point_or_byte(s, pos);
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    return out;
}

Value case_folded(const Value& v) {
    if (const auto s = v.as_str()) return Value::string(fold_case(*s));
    return v;
}

}  // namespace tarnwick::jinja::builtins
