/*
 * Implements the typed field readers that every component factory uses. Each reader looks a member
 * up through find, where a missing member and a JSON null count the same. The plain forms fail
 * when the member is absent, the _or forms return their fallback, and the optional_ forms return
 * an empty optional. A present value of the wrong type is always an error, built by invalid and
 * error so it names the component and the field.
 */
#include "json_fields.hpp"

#include <tarnwick/utf8.hpp>

#include <fmt/format.h>

namespace tarnwick::tokenizer {

const Json* JsonFields::find(std::string_view key) const {
    // A non-object yields null for every key.
    if (!object_.is_object()) return nullptr;
    const auto it = object_.find(key);
    // Null counts as absent, so {"unk_token": null} reads as if the key were missing.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

Result<const Json*> JsonFields::required(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return error(fmt::format("missing field `{}`", key));
    return value;
}

Error JsonFields::invalid(std::string_view key, std::string_view expected) const {
    return error(fmt::format("field `{}` must be {}", key, expected));
}

// Component "decoder" with invalid("x", "a string") gives "decoder: field `x` must be a string".
Error JsonFields::error(std::string_view message) const { return Error(fmt::format("{}: {}", component_, message)); }

Result<std::string> JsonFields::string(std::string_view key) const {
    TARNWICK_TRY(const Json* value, required(key));
    if (!value->is_string()) return invalid(key, "a string");
    return value->get<std::string>();
}

Result<std::string> JsonFields::string_or(std::string_view key, std::string_view fallback) const {
    const Json* value = find(key);
    if (!value) return std::string(fallback);
    if (!value->is_string()) return invalid(key, "a string");
    return value->get<std::string>();
}

Result<std::optional<std::string>> JsonFields::optional_string(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return invalid(key, "a string");
    return std::optional<std::string>(value->get<std::string>());
}

Result<bool> JsonFields::boolean(std::string_view key) const {
    TARNWICK_TRY(const Json* value, required(key));
    if (!value->is_boolean()) return invalid(key, "a boolean");
    return value->get<bool>();
}

Result<bool> JsonFields::boolean_or(std::string_view key, bool fallback) const {
    TARNWICK_TRY(const std::optional<bool> value, optional_boolean(key));
    return value.value_or(fallback);
}

Result<std::optional<bool>> JsonFields::optional_boolean(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::optional<bool>();
    if (!value->is_boolean()) return invalid(key, "a boolean");
    return std::optional<bool>(value->get<bool>());
}

Result<std::uint64_t> JsonFields::unsigned_integer(std::string_view key) const {
    TARNWICK_TRY(const Json* value, required(key));
    // Only non-negative integers pass; a float such as 3.0 or a negative number is refused.
    if (!value->is_number_unsigned()) return invalid(key, "a non-negative integer");
    return value->get<std::uint64_t>();
}

Result<std::uint64_t> JsonFields::unsigned_or(std::string_view key, std::uint64_t fallback) const {
    TARNWICK_TRY(const auto value, optional_unsigned(key));
    return value.value_or(fallback);
}

Result<std::optional<std::uint64_t>> JsonFields::optional_unsigned(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::optional<std::uint64_t>();
    if (!value->is_number_unsigned()) return invalid(key, "a non-negative integer");
    return std::optional<std::uint64_t>(value->get<std::uint64_t>());
}

Result<std::uint32_t> JsonFields::id(std::string_view key) const {
    TARNWICK_TRY(const std::uint64_t value, unsigned_integer(key));
    // Values from 2^32 up are refused rather than cut by the cast below.
    if (value > UINT32_MAX) return invalid(key, "an id below 2^32");
    return static_cast<std::uint32_t>(value);
}

Result<char32_t> JsonFields::character(std::string_view key) const {
    TARNWICK_TRY(const std::string text, string(key));
    // Exactly one code point: "ab" and "" both fail.
    const auto c = single_character(text);
    if (!c) return invalid(key, "a single character");
    return *c;
}

Result<char32_t> JsonFields::character_or(std::string_view key, char32_t fallback) const {
    // Absent or null gives the fallback; a present value goes through the full character check.
    if (!find(key)) return fallback;
    return character(key);
}

// Works on the raw object, with no JsonFields, so messages use `stage` directly; unlike find, a
// null `type` is reported as not a string.
Result<std::string> component_type(const Json& object, std::string_view stage) {
    if (!object.is_object()) return Error(fmt::format("{} must be a JSON object", stage));
    const auto it = object.find("type");
    if (it == object.end()) return Error(fmt::format("{}: missing field `type`", stage));
    if (!it->is_string()) return Error(fmt::format("{}: field `type` must be a string", stage));
    return it->get<std::string>();
}

std::optional<char32_t> single_character(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    const char32_t c = next_code_point(text, i);
    // The first code point must use up the whole text, so two or more code points are refused.
    if (i != text.size()) return std::nullopt;
    return c;
}

}  // namespace tarnwick::tokenizer
