#pragma once
// The engine's dynamic value: how each kind prints, compares, iterates and is looked up.

#include <tarnwick/jinja/error.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::jinja {

enum class ValueKind : std::uint8_t { Undefined, None, Bool, Int, Float, String, Seq, Map, Callable, Object };

class Object;    // engine objects with attributes (namespace, loop)
class Callable;  // macros and functions

class Value {
public:
    Value() noexcept : int_(0) {}  // undefined
    static Value none();
    Value(bool b) noexcept : repr_(Repr::Bool), bool_(b) {}
    Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) noexcept : repr_(Repr::Int), int_(i) {}
    Value(std::uint64_t u) noexcept;
    Value(double f) noexcept : repr_(Repr::Float), float_(f) {}

    static Value string(std::string text);
    // The caller keeps the bytes alive for as long as the value is used.
    static Value borrowed_string(std::string_view text) noexcept;
    static Value list(std::vector<Value> items);
    // Keys are kept sorted; a later duplicate replaces the earlier one.
    static Value map(std::vector<std::pair<Value, Value>> entries);
    // Objects become mappings in key order, arrays sequences, null none; nothing is copied.
    static Value from_json(std::shared_ptr<const nlohmann::json> json);
    // As from_json, with the caller keeping `json` alive for as long as the value is used.
    static Value borrow_json(const nlohmann::json& json);
    static Value from_object(std::shared_ptr<Object> object);
    static Value from_callable(std::shared_ptr<const Callable> callable);

    ValueKind kind() const noexcept;
    // "undefined", "none", "bool", "number", "string", "sequence", "map", ...
    std::string_view kind_name() const noexcept;
    bool is_undefined() const noexcept { return repr_ == Repr::Undefined; }
    bool is_none() const noexcept { return repr_ == Repr::None; }
    bool is_string() const noexcept { return repr_ == Repr::String; }
    bool is_seq() const noexcept { return kind() == ValueKind::Seq; }
    bool is_map() const noexcept { return kind() == ValueKind::Map; }
    bool is_number() const noexcept { return repr_ == Repr::Int || repr_ == Repr::UInt || repr_ == Repr::Float; }
    bool is_integer() const noexcept { return repr_ == Repr::Int || repr_ == Repr::UInt; }
    // Truthiness: false for undefined, none, false, zero, and empty texts, sequences and maps.
    bool is_true() const noexcept;

    std::optional<bool> as_bool() const noexcept;
    std::optional<std::int64_t> as_i64() const noexcept;   // integers (and booleans) that fit
    std::optional<std::uint64_t> as_u64() const noexcept;  // non-negative integers
    std::optional<double> as_f64() const noexcept;         // any number (and booleans)
    std::optional<std::string_view> as_str() const noexcept;
    Object* as_object() const noexcept;
    const Callable* as_callable() const noexcept;

    // Sequences: random access; a non-sequence has no elements.
    std::size_t seq_len() const noexcept;
    Value seq_at(std::size_t index) const;
    // Mappings: lookup by key (undefined when missing) and the entries in key order.
    Value map_get(std::string_view key) const;
    Value map_get(const Value& key) const;
    std::size_t map_len() const noexcept;
    std::vector<std::pair<Value, Value>> map_entries() const;

    // Characters of a text, elements of a sequence, members of an object; nullopt for others.
    std::optional<std::size_t> length() const noexcept;
    // The values a for loop visits: elements, keys of a mapping, characters of a text; nothing for
    // undefined and none; an error for values that cannot be iterated.
    Result<std::vector<Value>> iterate() const;

    // `value.name`: a member of a mapping or object; undefined when missing.
    Value get_attr(std::string_view name) const;
    // `value[key]`: an element (negative indexes count from the end), a member or a character.
    Value get_item(const Value& key) const;

    // The printed form: text as is, none as "none", floats shortest with ".0", lists and maps in
    // their literal form.
    void print(std::string& out) const;
    std::string to_string() const;
    // Compact JSON (or indented by `indent` spaces when >= 0) with <, >, & and ' escaped.
    Result<void> write_json(std::string& out, int indent = -1) const;

    friend bool operator==(const Value& a, const Value& b) noexcept;
    // Ordering of numbers, texts and sequences; nullopt when the two cannot be ordered.
    static std::optional<int> compare(const Value& a, const Value& b) noexcept;

private:
    enum class Repr : std::uint8_t {
        Undefined,
        None,
        Bool,
        Int,
        UInt,
        Float,
        String,
        List,
        Map,
        JsonArray,
        JsonObject,
        Object,
        Callable
    };
    friend struct ValueAccess;
    friend struct JsonValueFactory;

    // `depth` levels down inside the value printed.
    void print(std::string& out, std::uint32_t depth) const;

    Repr repr_ = Repr::Undefined;
    union {
        bool bool_;
        std::int64_t int_;
        std::uint64_t uint_;
        double float_;
        const char* chars_;
        const nlohmann::json* json_;
        const void* ptr_;
    };
    std::size_t size_ = 0;               // byte length of a text
    std::shared_ptr<const void> owner_;  // keeps shared data alive; empty for borrowed data
};

// A call's arguments: positional values, then keyword arguments by name.
struct Kwarg {
    std::string_view name;
    Value value;
};

class CallArgs {
public:
    CallArgs() = default;
    CallArgs(const Value* positional, std::size_t count, const Kwarg* kwargs = nullptr, std::size_t kwarg_count = 0)
        : positional_(positional), count_(count), kwargs_(kwargs), kwarg_count_(kwarg_count) {}

    std::size_t size() const { return count_; }
    const Value& operator[](std::size_t i) const { return positional_[i]; }
    std::size_t kwarg_count() const { return kwarg_count_; }
    const Kwarg& kwarg_at(std::size_t i) const { return kwargs_[i]; }
    const Value* kwarg(std::string_view name) const;
    // The argument at `index`, or the keyword argument `name`; nullptr when neither is given.
    const Value* get(std::size_t index, std::string_view name) const;

    // Fails with "missing argument" below `min` positional arguments and "too many arguments" above
    // `max` or for a keyword argument not in `keywords`.
    Result<void> check(std::size_t min, std::size_t max, std::initializer_list<std::string_view> keywords = {}) const;
    // As check, accepting any keyword argument.
    Result<void> check_positional(std::size_t min, std::size_t max) const;

private:
    const Value* positional_ = nullptr;
    std::size_t count_ = 0;
    const Kwarg* kwargs_ = nullptr;
    std::size_t kwarg_count_ = 0;
};

}  // namespace tarnwick::jinja
