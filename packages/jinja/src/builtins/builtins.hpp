#pragma once
// The engine's own filters, tests and global functions, as tables looked up by name.

#include <tarnwick/jinja/value.hpp>

#include <string_view>

namespace tarnwick::jinja::builtins {

// Filters and tests by name, as the environment resolves them (registered ones first), for the
// built-ins that apply others (`map`, `select`, ...).
class NamedCalls {
public:
    virtual Result<Value> filter(std::string_view name, const Value& input, const CallArgs& args) const = 0;
    virtual Result<bool> test(std::string_view name, const Value& input, const CallArgs& args) const = 0;

protected:
    ~NamedCalls() = default;
};

using FilterFn = Result<Value> (*)(const NamedCalls& calls, const Value& input, const CallArgs& args);
using TestFn = Result<bool> (*)(const NamedCalls& calls, const Value& input, const CallArgs& args);
using FunctionFn = Result<Value> (*)(const CallArgs& args);

FilterFn find_filter(std::string_view name);
TestFn find_test(std::string_view name);
FunctionFn find_function(std::string_view name);

}  // namespace tarnwick::jinja::builtins
