#pragma once
// A parsed template: the tree (which points into the source) and the names its filters and tests
// call, by slot.

#include "ast/ast.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnwick::jinja::ast {

struct Tree {
    Arena arena;
    Body body;
    std::size_t symbol_count = 0;
    std::vector<std::string_view> filter_names;  // by FilterCall::slot
    std::vector<std::string_view> test_names;    // by TestExpr::slot
};

}  // namespace tarnwick::jinja::ast
