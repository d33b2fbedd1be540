#pragma once
// When Metaspace puts its replacement character in front of a piece.

#include "json_fields.hpp"

namespace tarnwick::tokenizer::pre_tokenizers {

enum class PrependScheme { always, first, never };

// From "prepend_scheme", or from the older "add_prefix_space".
Result<PrependScheme> read_prepend_scheme(const JsonFields& fields);

}  // namespace tarnwick::tokenizer::pre_tokenizers
