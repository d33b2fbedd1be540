/*
 * Keeps an environment's filters, tests, functions and parsed templates in its Registry, and
 * renders templates through an Evaluator. Each table is a small vector searched linearly, where
 * adding a name that already exists replaces its value in place. add_template parses the source
 * and resolves each built-in filter and test name once, into tables indexed by slot. get_template
 * hands out a Template that points at the environment and the stored CompiledTemplate, and render
 * runs a fresh Evaluator over it. Both adding and rendering turn exceptions into errors.
 */
#include <tarnwick/jinja/environment.hpp>

#include "eval/evaluator.hpp"
#include "eval/registry.hpp"
#include "parser/parser.hpp"
#include "value/limits.hpp"

#include <exception>
#include <new>

namespace tarnwick::jinja {

namespace {

template <class T>
void put(std::vector<std::pair<std::string, T>>& table, std::string name, T value) {
    // A linear search: replacing keeps the entry at its old position, and a new name goes at the
    // end.
    for (auto& [n, v] : table) {
        if (n == name) {
            v = std::move(value);
            return;
        }
    }
    table.emplace_back(std::move(name), std::move(value));
}

}  // namespace

Context::Context(std::initializer_list<std::pair<std::string, Value>> entries) {
    // Entries go through set, so of two entries with the same name the later one wins.
    for (const auto& [name, value] : entries) set(name, value);
}

void Context::set(std::string name, Value value) { put(entries_, std::move(name), std::move(value)); }

const Value* Context::find(std::string_view name) const {
    // The first match is the only one, since set keeps names unique.
    for (const auto& [n, v] : entries_) {
        if (n == name) return &v;
    }
    return nullptr;
}

Environment::Environment() : registry_(std::make_unique<Registry>()) {}
Environment::~Environment() = default;

void Environment::add_filter(std::string name, Filter filter) {
    put(registry_->filters, std::move(name), std::move(filter));
}
void Environment::add_test(std::string name, Test test) { put(registry_->tests, std::move(name), std::move(test)); }
void Environment::add_function(std::string name, Function function) {
    put(registry_->functions, std::move(name), std::move(function));
}
void Environment::set_unknown_method_callback(UnknownMethodCallback callback) {
    registry_->unknown_method = std::move(callback);
}

namespace {

// No exception leaves the engine: an allocation that fails (the limits keep every size a template
// chooses far below what a machine has) becomes its error.
template <class Work>
auto without_exceptions(Work&& work) -> decltype(work()) {
    // HeldBytesExceeded is caught ahead of the general handlers so that it becomes the too_large
    // error. Any other std::exception keeps its what() text.
    try {
        return work();
    } catch (const HeldBytesExceeded&) {
        return too_large("values held");
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::InvalidOperation, "out of memory");
    } catch (const std::exception& e) {
        return Error(ErrorKind::InvalidOperation, e.what());
    }
}

}  // namespace

Result<void> Environment::add_template(std::string name, std::string source) {
    return without_exceptions([&]() -> Result<void> {
        auto compiled = std::make_unique<CompiledTemplate>();
        compiled->name = std::move(name);
        compiled->source = std::move(source);
        // If parsing fails, the error returns here before anything is stored, and an existing
        // template of the same name stays as it was.
        TARNWICK_TRY_VOID(parse(compiled->name, compiled->source, compiled->tree));
        // There is one entry per slot, in slot order, so the evaluator can index builtin_filters
        // by a call's slot. An entry is nullptr when no built-in has that name.
        for (const std::string_view filter : compiled->tree.filter_names) {
            compiled->builtin_filters.push_back(builtins::find_filter(filter));
        }
        for (const std::string_view test : compiled->tree.test_names) {
            compiled->builtin_tests.push_back(builtins::find_test(test));
        }
        auto& templates = registry_->templates;
        // A template with the same name is replaced rather than added a second time.
        for (auto& existing : templates) {
            if (existing->name == compiled->name) {
                existing = std::move(compiled);
                return {};
            }
        }
        templates.push_back(std::move(compiled));
        return {};
    });
}

Result<Template> Environment::get_template(std::string_view name) const {
    for (const auto& compiled : registry_->templates) {
        // The Template keeps raw pointers to this environment and to the stored template.
        if (compiled->name == name) return Template(this, compiled.get());
    }
    return Error(ErrorKind::TemplateNotFound, "template " + std::string(name) + " does not exist");
}

const std::string& Template::name() const { return compiled_->name; }

Result<std::string> Template::render(const Context& context) const {
    return without_exceptions([&]() -> Result<std::string> {
        std::string out;
        // Twice the source size is reserved up front as a guess at the output size.
        out.reserve(compiled_->source.size() * 2);
        Evaluator evaluator(*env_, *compiled_, context);
        TARNWICK_TRY_VOID(evaluator.render(out));
        return out;
    });
}

}  // namespace tarnwick::jinja
