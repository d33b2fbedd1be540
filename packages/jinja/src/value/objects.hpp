#pragma once
// The shared data behind sequences, mappings, engine objects and callables.

#include <tarnwick/jinja/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::jinja {

class Evaluator;

struct ListData {
    std::vector<Value> items;
};

// Entries sorted by key.
struct MapData {
    std::vector<std::pair<Value, Value>> entries;
};

// A value with attributes of its own (`namespace`, the loop variable).
class Object {
public:
    virtual ~Object() = default;
    virtual std::string_view kind_name() const = 0;
    virtual Value get_attr(std::string_view name) const = 0;
    // Only namespaces accept assignments.
    virtual bool set_attr(std::string_view, Value) { return false; }
    // The members shown when the object is printed or written as JSON.
    virtual std::vector<std::pair<Value, Value>> entries() const { return {}; }
    // A method the object answers itself, or nullopt.
    virtual std::optional<Result<Value>> call_method(std::string_view, const CallArgs&) { return std::nullopt; }
};

class Namespace final : public Object {
public:
    std::string_view kind_name() const override { return "namespace"; }
    Value get_attr(std::string_view name) const override;
    bool set_attr(std::string_view name, Value value) override;
    std::vector<std::pair<Value, Value>> entries() const override;

private:
    std::vector<std::pair<std::string, Value>> attrs_;
};

class Callable {
public:
    virtual ~Callable() = default;
    virtual std::string_view name() const = 0;
    virtual Result<Value> call(Evaluator& evaluator, const CallArgs& args) const = 0;
};

// Access to a Value's representation for the engine's own code.
struct ValueAccess {
    static const ListData* list(const Value& v) {
        return v.repr_ == Value::Repr::List ? static_cast<const ListData*>(v.ptr_) : nullptr;
    }
    static const MapData* map(const Value& v) {
        return v.repr_ == Value::Repr::Map ? static_cast<const MapData*>(v.ptr_) : nullptr;
    }
    // A part of a text that shares the text's owner.
    static Value substring(const Value& text, std::string_view part) {
        Value v = Value::borrowed_string(part);
        v.owner_ = text.owner_;
        return v;
    }
};

}  // namespace tarnwick::jinja
