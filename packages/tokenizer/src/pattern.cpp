#include "pattern.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer {

Result<Regex> read_pattern(const JsonFields& fields, std::string_view key) {
    TARNWICK_TRY(const Json* pattern, fields.required(key));
    const auto expected = R"(an object {"String": text} or {"Regex": pattern})";
    if (!pattern->is_object() || pattern->size() != 1) return fields.invalid(key, expected);
    const auto member = pattern->begin();
    const std::string& kind = member.key();
    const Json& value = member.value();
    if (!value.is_string()) return fields.invalid(key, expected);
    const std::string text = value.get<std::string>();
    Result<Regex> regex = kind == "String" ? Regex::literal(text)
                          : kind == "Regex" ? Regex::compile(text)
                                            : Result<Regex>(fields.invalid(key, expected));
    if (!regex) return fields.error(fmt::format("field `{}`: {}", key, regex.error().message()));
    return regex;
}

}  // namespace tarnwick::tokenizer
