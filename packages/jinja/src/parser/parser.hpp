#pragma once
// Builds the syntax tree of a template from its tokens.

#include "ast/template.hpp"

#include <tarnwick/jinja/error.hpp>

namespace tarnwick::jinja {

// Parses `compiled.source` into `compiled.body`; a syntax error names the template and line.
Result<void> parse(CompiledTemplate& compiled);

}  // namespace tarnwick::jinja
