/*
 * Implements the template-callable functions dict, namespace and range. Each takes a CallArgs of
 * positional and keyword arguments and returns a Result holding either a Value or an invalid
 * error. find_function maps a name to one of them by linear scan, returning nullptr for an unknown
 * name.
 */
#include "builtins/builtins.hpp"
#include "builtins/support.hpp"
#include "value/ops.hpp"

#include <array>
#include <memory>

namespace tarnwick::jinja::builtins {

namespace {

// namespace(mapping?, name=value, ...): an object whose attributes templates may assign.
Result<Value> fn_namespace(const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check_positional(0, 1));
    auto ns = Namespace::make();
    if (args.size() == 1) {
        if (!args[0].is_map()) return invalid("namespace takes a mapping as its positional argument");
        // Mapping keys are converted to strings for attribute names, and keyword arguments are
        // applied after them.
        for (const auto& [k, v] : args[0].map_entries()) ns->set_attr(k.to_string(), v);
    }
    for (std::size_t i = 0; i < args.kwarg_count(); ++i) ns->set_attr(args.kwarg_at(i).name, args.kwarg_at(i).value);
    return Value::from_object(std::move(ns));
}

Result<Value> fn_range(const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(1, 3));
    // Wide enough that neither the length nor a step past the end can overflow.
    __int128 bounds[3] = {0, 0, 1};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto v = ops::wide_integer(args[i]);
        if (!v || !args[i].is_integer()) return invalid("range takes integers");
        // With one argument it fills stop, leaving start 0 and step 1, so range(5) gives bounds
        // {0, 5, 1}.
        bounds[args.size() == 1 ? 1 : i] = *v;
    }
    const auto [start, stop, step] = bounds;
    if (step == 0) return invalid("range step must not be zero");
    const __int128 span = step > 0 ? stop - start : start - stop;
    const __int128 stride = step > 0 ? step : -step;
    // Ceiling division. For range(0, 10, 3) the span is 10 and the stride 3, so the count is
    // (10+2)/3 = 4, giving 0, 3, 6, 9. For range(5, 0, -2) the span is 5 and the stride 2, so the
    // count is 3, giving 5, 3, 1.
    const __int128 count = span <= 0 ? 0 : (span + stride - 1) / stride;
    constexpr std::int64_t kLimit = 100000;
    // The limit is checked before reserve, so reserve never receives an oversized count.
    if (count > kLimit) return invalid("range has too many elements");
    std::vector<Value> items;
    items.reserve(static_cast<std::size_t>(count));
    for (__int128 i = 0; i < count; ++i) {
        // Any error from narrow_integer becomes the call's result, and the partially built list is
        // dropped.
        TARNWICK_TRY(Value item, ops::narrow_integer(start + i * step));
        items.push_back(std::move(item));
    }
    return Value::list(std::move(items));
}

Result<Value> fn_dict(const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check_positional(0, 1));
    std::vector<std::pair<Value, Value>> entries;
    if (args.size() == 1) {
        if (!args[0].is_map()) return invalid("dict takes a mapping as its positional argument");
        entries = args[0].map_entries();
    }
    for (std::size_t i = 0; i < args.kwarg_count(); ++i) {
        // Keyword entries follow the mapping's entries, keyed by their names as strings. How a
        // repeated key resolves is left to Value::map.
        entries.emplace_back(Value::string(std::string(args.kwarg_at(i).name)), args.kwarg_at(i).value);
    }
    return Value::map(std::move(entries));
}

}  // namespace

FunctionFn find_function(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, FunctionFn>, 3> kFunctions{{
        {"dict", fn_dict},
        {"namespace", fn_namespace},
        {"range", fn_range},
    }};
    for (const auto& [n, fn] : kFunctions) {
        if (n == name) return fn;
    }
    return nullptr;
}

}  // namespace tarnwick::jinja::builtins
