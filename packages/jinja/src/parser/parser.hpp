#pragma once
// Builds the syntax tree of a template from its tokens.

#include "ast/tree.hpp"

#include <tarnwick/jinja/error.hpp>

#include <string_view>

namespace tarnwick::jinja {

// How deep blocks and expressions may nest, counted in steps of the parser's recursion (a pair of
// parentheses takes three, a link of an operator or filter chain one). jinja2 itself stops near a
// hundred parentheses; the bound keeps parsing and rendering within a small worker stack.
inline constexpr int kMaxNesting = 256;

// Parses `source` into `tree`, which points into it; a syntax error names the template and line.
Result<void> parse(std::string_view name, std::string_view source, ast::Tree& tree);

}  // namespace tarnwick::jinja
