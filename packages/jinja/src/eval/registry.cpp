/*
 * Looks up filters, tests and functions by name for an environment. Each lookup first scans the
 * environment's registered table, so a registered entry shadows an engine built-in of the same
 * name. It then falls back to the built-ins, and fails with an error of the matching kind when
 * neither has the name. Built-in filters and tests get an EnvironmentCalls adapter, so when they
 * call other filters or tests by name they go through the same lookup.
 */
#include "eval/registry.hpp"

#include "builtins/builtins.hpp"

namespace tarnwick::jinja {

namespace {

// A linear scan that returns the first pair whose name matches, so with duplicate names the
// earliest added wins; it returns null when nothing matches.
template <class T>
const T* find_named(const std::vector<std::pair<std::string, T>>& table, std::string_view name) {
    for (const auto& [n, f] : table) {
        if (n == name) return &f;
    }
    return nullptr;
}

// What the built-ins see of the environment.
class EnvironmentCalls final : public builtins::NamedCalls {
public:
    explicit EnvironmentCalls(const Environment& env) : env_(env) {}
    // Goes back through call_filter rather than straight to a built-in, so a built-in that applies
    // another filter by name also sees registered overrides.
    Result<Value> filter(std::string_view name, const Value& input, const CallArgs& args) const override {
        return call_filter(env_, name, input, args);
    }
    Result<bool> test(std::string_view name, const Value& input, const CallArgs& args) const override {
        return call_test(env_, name, input, args);
    }

private:
    // Held by reference; each adapter is a temporary made for one built-in call, inside a call
    // that already holds the environment.
    const Environment& env_;
};

}  // namespace

Result<Value> call_filter(const Environment& env, std::string_view name, const Value& input, const CallArgs& args,
                          builtins::FilterFn builtin) {
    if (const Filter* f = find_named(env.registry().filters, name)) return (*f)(input, args);
    // A builtin passed in by the caller saves the second name search, but a registered filter of
    // that name still wins because the registry is checked first.
    if (!builtin) builtin = builtins::find_filter(name);
    if (builtin) return builtin(EnvironmentCalls(env), input, args);
    return Error(ErrorKind::UnknownFilter, "filter " + std::string(name) + " is unknown");
}

Result<bool> call_test(const Environment& env, std::string_view name, const Value& input, const CallArgs& args,
                       builtins::TestFn builtin) {
    if (const Test* t = find_named(env.registry().tests, name)) return (*t)(input, args);
    if (!builtin) builtin = builtins::find_test(name);
    if (builtin) return builtin(EnvironmentCalls(env), input, args);
    return Error(ErrorKind::UnknownTest, "test " + std::string(name) + " is unknown");
}

bool has_function(const Environment& env, std::string_view name) {
    return find_named(env.registry().functions, name) || builtins::find_function(name);
}

Result<Value> call_function(const Environment& env, std::string_view name, const CallArgs& args) {
    if (const Function* f = find_named(env.registry().functions, name)) return (*f)(args);
    if (const auto builtin = builtins::find_function(name)) return builtin(args);
    return Error(ErrorKind::UnknownFunction, std::string(name) + " is unknown");
}

}  // namespace tarnwick::jinja
