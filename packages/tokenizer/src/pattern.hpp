#pragma once
// The {"String": ...} or {"Regex": ...} pattern of Split, Replace and their kin.

#include "json_fields.hpp"
#include "regex.hpp"

namespace tarnwick::tokenizer {

Result<Regex> read_pattern(const JsonFields& fields, std::string_view key);

}  // namespace tarnwick::tokenizer
