#pragma once
// Reading a component's JSON object, with errors that name the component and the field.

#include <tarnwick/error.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::tokenizer {

using Json = nlohmann::json;

class JsonFields {
public:
    // `component` names the object in errors, such as "normalizer `Replace`".
    JsonFields(const Json& object, std::string component) : object_(object), component_(std::move(component)) {}

    // The member, or null when absent or null.
    const Json* find(std::string_view key) const;
    Result<const Json*> required(std::string_view key) const;

    Result<std::string> string(std::string_view key) const;
    Result<std::string> string_or(std::string_view key, std::string_view fallback) const;
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<bool> boolean_or(std::string_view key, bool fallback) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    Result<std::uint64_t> unsigned_integer(std::string_view key) const;
    Result<std::uint64_t> unsigned_or(std::string_view key, std::uint64_t fallback) const;
    Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
    Result<std::uint32_t> id(std::string_view key) const;
    // A string of exactly one character.
    Result<char32_t> character(std::string_view key) const;
    Result<char32_t> character_or(std::string_view key, char32_t fallback) const;

    Error invalid(std::string_view key, std::string_view expected) const;
    Error error(std::string_view message) const;
    const std::string& component() const { return component_; }
    const Json& object() const { return object_; }

private:
    const Json& object_;
    std::string component_;
};

// The "type" of a stage's JSON object; `stage` is e.g. "normalizer".
Result<std::string> component_type(const Json& object, std::string_view stage);

// A string that holds exactly one character, or nothing.
std::optional<char32_t> single_character(std::string_view text);

}  // namespace tarnwick::tokenizer
