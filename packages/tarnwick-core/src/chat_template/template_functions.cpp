/*
 * Implements the string methods, the items filter and raise_exception that chat templates call.
 * string_method dispatches on the method name and reads the first argument as text when there is
 * one. It returns the unknown-method error for receivers that are not text, for required arguments
 * that are missing or not text, and for unlisted names. strip_each and split work on the units
 * that next_code_point_or_byte steps over.
 */
#include "chat_template/template_functions.hpp"

#include <tarnwick/jinja/error.hpp>
#include <tarnwick/unicode_space.hpp>
#include <tarnwick/utf8.hpp>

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

// For each character of `chars` in turn, every repetition of it at that end is removed.
std::string_view strip_each(std::string_view s, std::string_view chars, bool at_end) {
    // Strips each character of chars in the order given, so order matters. Stripping "ab" from the
    // front of "aabx" gives "x", but stripping "ba" gives "bx".
    for (std::size_t pos = 0; pos < chars.size();) {
        const std::size_t start = pos;
        tarnwick::next_code_point_or_byte(chars, pos);
        const std::string_view c = chars.substr(start, pos - start);
        if (at_end)
            while (s.ends_with(c)) s.remove_suffix(c.size());
        else
            while (s.starts_with(c)) s.remove_prefix(c.size());
    }
    return s;
}

Value split(std::string_view s, std::string_view separator) {
    std::vector<Value> pieces;
    // An empty separator yields single characters between two empty strings; e.g. "ab" gives ["",
    // "a", "b", ""] and "" gives ["", ""].
    if (separator.empty()) {
        pieces.push_back(Value::string({}));
        for (std::size_t pos = 0; pos < s.size();) {
            const std::size_t start = pos;
            tarnwick::next_code_point_or_byte(s, pos);
            pieces.push_back(Value::string(std::string(s.substr(start, pos - start))));
        }
        pieces.push_back(Value::string({}));
        return Value::list(std::move(pieces));
    }
    std::size_t from = 0;
    while (true) {
        const std::size_t hit = s.find(separator, from);
        // When no separator is left, npos takes the rest of the text; e.g. ",x," split on ","
        // gives ["", "x", ""], and an empty input gives [""].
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
    // A missing first argument and a first argument that is not text both read as none.
    const std::optional<std::string_view> first = args.size() > 0 ? args[0].as_str() : std::nullopt;

    if (method == "split") {
        if (!first) return unknown(method);
        return split(*text, *first);
    }
    // lstrip works on the front, rstrip on the back and strip on both; with no text argument,
    // white space is trimmed instead of the given characters.
    if (method == "rstrip" || method == "lstrip" || method == "strip") {
        std::string_view rest = *text;
        if (method != "rstrip")
            rest = first ? strip_each(rest, *first, false) : tarnwick::trim_leading_white_space(rest);
        if (method != "lstrip")
            rest = first ? strip_each(rest, *first, true) : tarnwick::trim_trailing_white_space(rest);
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

// Takes no arguments, as check(0, 0) bounds them, and refuses any input that is not a mapping.
Result<Value> items_filter(const Value& input, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    if (!input.is_map()) return Error(ErrorKind::InvalidOperation, "items filter requires a mapping");
    std::vector<Value> pairs;
    pairs.reserve(input.map_len());
    for (auto& [key, value] : input.map_entries()) pairs.push_back(Value::list({std::move(key), std::move(value)}));
    return Value::list(std::move(pairs));
}

// Returns an InvalidOperation error whose detail is the argument's text form; this function never
// yields a value.
Result<Value> raise_exception(const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(1, 1));
    return Error(ErrorKind::InvalidOperation, args[0].to_string());
}

}  // namespace tarnwick_core::chat_template
