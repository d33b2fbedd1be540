#pragma once
// The text of a string literal: its escapes resolved.

#include "lexer/token.hpp"

#include <tarnwick/jinja/error.hpp>

#include <string>

namespace tarnwick::jinja {

// Appends the text of a String token: \n \t \r \b \f \v \a \0, an escaped quote, backslash or solidus,
// \xHH, \uHHHH and \UHHHHHHHH; any other escape stays as written.
Result<void> append_unescaped(const Token& literal, std::string& out);

}  // namespace tarnwick::jinja
