#pragma once
// The {"String": text} or {"Regex": pattern} pattern of Split and Replace. A text is looked for
// as it is, without going through the regex engine.

#include "json_fields.hpp"
#include "regex.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace tarnwick::tokenizer {

class Pattern {
public:
    static Result<Pattern> from_json(const JsonFields& fields, std::string_view key);

    // Calls `on_match(start, end)` for each match from left to right, as Regex does.
    template <class OnMatch>
    Result<void> for_each_match(std::string_view text, OnMatch&& on_match) const {
        if (const auto* regex = std::get_if<Regex>(&matcher_)) return regex->for_each_match(text, on_match);
        const std::string& literal = std::get<std::string>(matcher_);
        for (std::size_t at = text.find(literal); at != std::string_view::npos;
             at = text.find(literal, at + literal.size()))
            on_match(at, at + literal.size());
        return {};
    }

    // Replaces each match by `content`.
    Result<void> replace_all(std::string& text, std::string_view content) const;

private:
    explicit Pattern(std::variant<std::string, Regex> matcher) : matcher_(std::move(matcher)) {}
    // A non-empty literal, or a compiled pattern.
    std::variant<std::string, Regex> matcher_;
};

}  // namespace tarnwick::tokenizer
