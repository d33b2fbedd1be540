#pragma once
// The engine's own filters, tests and global functions, as tables looked up by name.

#include <tarnwick/jinja/environment.hpp>

#include <string_view>

namespace tarnwick::jinja::builtins {

using FilterFn = Result<Value> (*)(const Environment& env, const Value& input, const CallArgs& args);
using TestFn = Result<bool> (*)(const Environment& env, const Value& input, const CallArgs& args);
using FunctionFn = Result<Value> (*)(const CallArgs& args);

FilterFn find_filter(std::string_view name);
TestFn find_test(std::string_view name);
FunctionFn find_function(std::string_view name);

}  // namespace tarnwick::jinja::builtins
