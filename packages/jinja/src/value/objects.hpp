#pragma once
// The shared data behind sequences, mappings, engine objects and callables.

#include <tarnwick/jinja/value.hpp>

#include "value/limits.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::jinja {

class Evaluator;

// How many levels of sequences, mappings and namespaces a value kept in a variable or a namespace
// may hold. Printing, JSON and comparison walk values recursively and stop at twice as many, where
// only a value holding itself (a namespace assigned into itself) gets.
inline constexpr std::uint32_t kMaxValueDepth = 256;
inline constexpr std::uint32_t kMaxWalkDepth = 2 * kMaxValueDepth;

struct ListData {
    std::vector<Value> items;
    std::uint32_t depth = 1;  // levels held, this one included
    HeldCharge charge;
};

// Entries sorted by key.
struct MapData {
    std::vector<std::pair<Value, Value>> entries;
    std::uint32_t depth = 1;
    HeldCharge charge;
};

struct TextData {
    std::string text;
    HeldCharge charge;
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
    // Levels held, as for sequences.
    virtual std::uint32_t depth() const { return 1; }
};

class Namespace final : public Object {
public:
    // A new namespace, known to the NamespaceScope of this thread if there is one.
    static std::shared_ptr<Namespace> make();

    std::string_view kind_name() const override { return "namespace"; }
    Value get_attr(std::string_view name) const override;
    bool set_attr(std::string_view name, Value value) override;
    std::vector<std::pair<Value, Value>> entries() const override;
    // From the attributes' depths when they were assigned.
    std::uint32_t depth() const override { return depth_; }

private:
    std::vector<std::pair<std::string, Value>> attrs_;
    std::uint32_t depth_ = 1;
    friend class NamespaceScope;
};

// Namespaces are the only values that can come to hold themselves (`{% set ns.me = ns %}`, or
// through a list or a macro's closure). A render opens a scope; when it ends, the attributes of the
// namespaces made meanwhile are dropped, which frees such a cycle.
class NamespaceScope {
public:
    NamespaceScope();
    ~NamespaceScope();
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

private:
    friend class Namespace;
    std::vector<std::weak_ptr<Namespace>> made_;
    NamespaceScope* outer_;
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
    // Levels of sequences, mappings and namespaces: 0 for other values, 1 for a value viewing JSON
    // (whose reader bounds its nesting).
    static std::uint32_t depth(const Value& v) {
        switch (v.repr_) {
            case Value::Repr::List: return static_cast<const ListData*>(v.ptr_)->depth;
            case Value::Repr::Map: return static_cast<const MapData*>(v.ptr_)->depth;
            case Value::Repr::JsonArray:
            case Value::Repr::JsonObject: return 1;
            case Value::Repr::Object: return static_cast<const Object*>(v.ptr_)->depth();
            default: return 0;
        }
    }
    static void print(const Value& v, std::string& out, std::uint32_t depth) { v.print(out, depth); }
    // A part of a text that shares the text's owner.
    static Value substring(const Value& text, std::string_view part) {
        Value v = Value::borrowed_string(part);
        v.owner_ = text.owner_;
        return v;
    }
};

}  // namespace tarnwick::jinja
