#pragma once
// A parsed template: its name, its source (which the tree points into) and the tree.

#include "ast/ast.hpp"

#include <string>

namespace tarnwick::jinja {

struct CompiledTemplate {
    std::string name;
    std::string source;
    ast::Arena arena;
    ast::Body body;
    std::size_t symbol_count = 0;
};

}  // namespace tarnwick::jinja
