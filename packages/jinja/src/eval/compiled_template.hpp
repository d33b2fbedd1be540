#pragma once
// A template of an environment: its name, its source, the tree parsed from it, and the engine's own
// filter or test that each of the tree's slots names, looked up once when the template is added.

#include "ast/tree.hpp"
#include "builtins/builtins.hpp"

#include <string>
#include <vector>

namespace tarnwick::jinja {

struct CompiledTemplate {
    std::string name;
    std::string source;
    ast::Tree tree;
    std::vector<builtins::FilterFn> builtin_filters;  // by slot; nullptr where the engine has none
    std::vector<builtins::TestFn> builtin_tests;
};

}  // namespace tarnwick::jinja
