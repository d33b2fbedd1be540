#pragma once
// Splits a template source into tokens: delimiters, white-space control ("{%-", "-%}"), comments,
// raw blocks, and the tokens of expressions.

#include "lexer/token.hpp"

#include <tarnwick/jinja/error.hpp>

#include <string_view>
#include <vector>

namespace tarnwick::jinja {

// Token texts point into `source`. One line break at the very end of the source is dropped.
Result<std::vector<Token>> tokenize(std::string_view source);

}  // namespace tarnwick::jinja
