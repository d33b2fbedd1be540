/*
 * Reads the pattern of Split and Replace, and replaces its matches. from_json accepts an object
 * with exactly one member, String or Regex, whose value is a string. A non-empty String stays a
 * plain literal, while an empty String or any Regex goes through Regex. replace_all walks the
 * matches through for_each_match and builds a new text only when at least one match exists.
 */
#include "pattern.hpp"

#include "encoding_limits.hpp"


#include <fmt/format.h>

namespace tarnwick::tokenizer {

Result<Pattern> Pattern::from_json(const JsonFields& fields, std::string_view key) {
    TARNWICK_TRY(const Json* pattern, fields.required(key));
    const auto expected = R"(an object {"String": text} or {"Regex": pattern})";
    if (!pattern->is_object() || pattern->size() != 1) return fields.invalid(key, expected);
    const auto member = pattern->begin();
    const std::string& kind = member.key();
    const Json& value = member.value();
    if (!value.is_string() || (kind != "String" && kind != "Regex")) return fields.invalid(key, expected);
    const std::string text = value.get<std::string>();
    // An empty text matches between every two characters, which the regex engine already knows.
    if (kind == "String" && !text.empty()) return Pattern(text);
    Result<Regex> regex = kind == "String" ? Regex::literal(text) : Regex::compile(text);
    if (!regex) return fields.error(fmt::format("field `{}`: {}", key, regex.error().message()));
    return Pattern(std::move(regex).value());
}

Result<void> Pattern::replace_all(std::string& text, std::string_view content) const {
    // Where the result could pass the limit (a few chained replacements could ask for terabytes), it
    // is measured before anything is built.
    if (text.size() + (text.size() + 1) * content.size() > kMaxTextBytes) {
        // text.size() + (text.size() + 1) * content.size() bounds the result, since there are at
        // most size+1 matches. For example, 10 bytes and 3-byte content give at most 10 + 11*3 =
        // 43 bytes. Only when that bound passes kMaxTextBytes are the matches counted exactly.
        std::size_t matches = 0, matched_bytes = 0;
        TARNWICK_TRY_VOID(for_each_match(text, [&](std::size_t start, std::size_t end) {
            ++matches;
            matched_bytes += end - start;
        }));
        if (matches == 0) return {};
        TARNWICK_TRY_VOID(check_text_size(text.size() - matched_bytes + matches * content.size(), "replacement"));
    }
    std::string out;
    std::size_t last = 0;
    bool matched = false;
    TARNWICK_TRY_VOID(for_each_match(text, [&](std::size_t start, std::size_t end) {
        // The reserve happens once, on the first match.
        if (!matched) out.reserve(text.size());
        out.append(text, last, start - last);
        out += content;
        last = end;
        matched = true;
    }));
    if (!matched) return {};
    out.append(text, last, std::string::npos);
    text.swap(out);
    return {};
}

}  // namespace tarnwick::tokenizer
