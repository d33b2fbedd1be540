#pragma once
// What an environment holds, and the lookup of filters, tests and functions by name: registered
// ones first, then the engine's own.

#include "builtins/builtins.hpp"
#include "eval/compiled_template.hpp"

#include <tarnwick/jinja/environment.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::jinja {

struct Environment::Registry {
    std::vector<std::pair<std::string, Filter>> filters;
    std::vector<std::pair<std::string, Test>> tests;
    std::vector<std::pair<std::string, Function>> functions;
    UnknownMethodCallback unknown_method;
    std::vector<std::unique_ptr<CompiledTemplate>> templates;
};

// `builtin` is the engine's own function of that name when the caller has already looked it up.
Result<Value> call_filter(const Environment& env, std::string_view name, const Value& input, const CallArgs& args,
                          builtins::FilterFn builtin = nullptr);
Result<bool> call_test(const Environment& env, std::string_view name, const Value& input, const CallArgs& args,
                       builtins::TestFn builtin = nullptr);
bool has_function(const Environment& env, std::string_view name);
Result<Value> call_function(const Environment& env, std::string_view name, const CallArgs& args);

}  // namespace tarnwick::jinja
