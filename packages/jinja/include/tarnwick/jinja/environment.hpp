#pragma once
// Templates compiled once from text and rendered with a context, in an environment that holds the
// registered filters, tests, global functions and the unknown-method callback.

#include <tarnwick/jinja/error.hpp>
#include <tarnwick/jinja/value.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::jinja {

using Filter = std::function<Result<Value>(const Value& input, const CallArgs& args)>;
using Test = std::function<Result<bool>(const Value& input, const CallArgs& args)>;
using Function = std::function<Result<Value>(const CallArgs& args)>;
// Answers `receiver.method(args)` for the methods the engine does not know itself.
using UnknownMethodCallback =
    std::function<Result<Value>(const Value& receiver, std::string_view method, const CallArgs& args)>;

// The names a template renders with.
class Context {
public:
    Context() = default;
    Context(std::initializer_list<std::pair<std::string, Value>> entries);
    void set(std::string name, Value value);
    const Value* find(std::string_view name) const;

private:
    std::vector<std::pair<std::string, Value>> entries_;
};

struct CompiledTemplate;
class Environment;

// A compiled template of an environment; valid while the environment lives.
class Template {
public:
    const std::string& name() const;
    Result<std::string> render(const Context& context) const;

private:
    friend class Environment;
    Template(const Environment* env, const CompiledTemplate* compiled) : env_(env), compiled_(compiled) {}
    const Environment* env_;
    const CompiledTemplate* compiled_;
};

class Environment {
public:
    // The engine's own filters, tests and functions are always there; registered ones take
    // precedence over them.
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void add_filter(std::string name, Filter filter);
    void add_test(std::string name, Test test);
    void add_function(std::string name, Function function);
    void set_unknown_method_callback(UnknownMethodCallback callback);

    // Parses and compiles now; a syntax error is reported here. Replaces a template of that name.
    Result<void> add_template(std::string name, std::string source);
    Result<Template> get_template(std::string_view name) const;

    struct Registry;  // the registered names and the templates
    const Registry& registry() const { return *registry_; }

private:
    std::unique_ptr<Registry> registry_;
};

}  // namespace tarnwick::jinja
