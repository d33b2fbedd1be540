/*
 * Implements the built-in tests (`defined`, `odd`, `eq` and the rest) as plain functions, and
 * find_test maps a test's name to one of them by binary search over a sorted table. Each function
 * checks its own argument count through CallArgs::check before computing its answer. Errors from
 * the operators it uses, such as a failed comparison, are returned unchanged. Several names share
 * one function, so `eq`, `equalto` and `==` behave alike, as do `lt`, `lessthan` and `<`.
 */
#include "builtins/builtins.hpp"
#include "builtins/support.hpp"
#include "value/ops.hpp"

#include <tarnwick/utf8.hpp>

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tarnwick::jinja::builtins {

namespace {

Result<bool> no_args(const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    return true;
}

// Each use defines a test that takes no arguments and returns `expr` computed from the tested
// value `v`. The NamedCalls parameter goes unused.
#define SIMPLE_TEST(fn, expr)                                                  \
    Result<bool> fn(const NamedCalls&, const Value& v, const CallArgs& args) { \
        TARNWICK_TRY_VOID(no_args(args));                                      \
        return (expr);                                                         \
    }

SIMPLE_TEST(test_defined, !v.is_undefined())
SIMPLE_TEST(test_undefined, v.is_undefined())
SIMPLE_TEST(test_none, v.is_none())
SIMPLE_TEST(test_string, v.is_string())
SIMPLE_TEST(test_number, v.is_number())
SIMPLE_TEST(test_integer, v.is_integer())
SIMPLE_TEST(test_float, v.kind() == ValueKind::Float)
SIMPLE_TEST(test_boolean, v.kind() == ValueKind::Bool)
SIMPLE_TEST(test_true, v.as_bool() == std::optional<bool>(true))
SIMPLE_TEST(test_false, v.as_bool() == std::optional<bool>(false))
SIMPLE_TEST(test_mapping, v.is_map())
SIMPLE_TEST(test_sequence, v.is_seq())
SIMPLE_TEST(test_iterable, v.is_seq() || v.is_map() || v.is_string())
SIMPLE_TEST(test_callable, v.as_callable() != nullptr)

// `value % divisor == remainder` with the operator's own rules: every integer, floats too, and
// the operator's error for what is not a number.
Result<bool> has_remainder(const Value& v, const Value& divisor, int remainder) {
    // The template's own `%` operator is used, so type errors come from that operator. For
    // example, 7 % 2 gives 1, so `7 is odd` passes.
    TARNWICK_TRY(Value r, ops::binary(ops::BinaryOp::Mod, v, divisor));
    return r == Value(remainder);
}

Result<bool> test_odd(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(no_args(args));
    return has_remainder(v, Value(2), 1);
}

Result<bool> test_even(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(no_args(args));
    return has_remainder(v, Value(2), 0);
}

Result<bool> test_divisibleby(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(1, 1));
    // The divisor is the single required argument: `21 is divisibleby 7` computes 21 % 7, gets 0
    // and passes.
    return has_remainder(v, args[0], 0);
}

// Python's rule for str.isupper and str.islower: at least one cased character, and none of the
// other case or title case. Values other than text are tested in their printed form; none and the
// booleans, which Python spells None, True and False, are neither.
Result<bool> has_only_case(const Value& v, bool upper) {
    if (v.is_none() || v.as_bool()) return false;
    // A value that is not text is printed into `owned`, so the view `s` stays valid for the whole
    // loop.
    const std::string owned = v.is_string() ? std::string() : v.to_string();
    const std::string_view s = v.is_string() ? *v.as_str() : std::string_view(owned);
    bool cased = false;
    for (std::size_t pos = 0; pos < s.size();) {
        const auto cp = static_cast<utf8proc_int32_t>(next_code_point_or_byte(s, pos));
        const auto category = utf8proc_category(cp);
        // A character counts as lower or upper either by its general category or by utf8proc's own
        // predicate, so cased characters outside Ll and Lu still count.
        const bool is_lower = category == UTF8PROC_CATEGORY_LL || utf8proc_islower(cp);
        const bool is_upper = category == UTF8PROC_CATEGORY_LU || utf8proc_isupper(cp);
        // Any title-case character, or any of the opposite case, ends the test at once, so 'ABc'
        // is not upper. Characters without case are skipped, so 'A1' is upper while '12' is
        // neither, since it has no cased character.
        if (category == UTF8PROC_CATEGORY_LT || (upper ? is_lower : is_upper)) return false;
        cased = cased || (upper ? is_upper : is_lower);
    }
    return cased;
}

Result<bool> test_lower(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(no_args(args));
    return has_only_case(v, false);
}

Result<bool> test_upper(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(no_args(args));
    return has_only_case(v, true);
}

Result<bool> test_sameas(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(1, 1));
    const Value& o = args[0];
    // Values of different kinds are never the same, whatever == says of them, so 1 and 1.0 differ
    // here.
    if (v.kind() != o.kind()) return false;
    if (v.is_none() || v.is_undefined()) return true;
    if (v.kind() == ValueKind::Bool) return v.as_bool() == o.as_bool();
    // Other values must be equal and give the same as_object pointer, so two objects count as the
    // same only when they are one object.
    return v == o && (v.as_object() == o.as_object());
}

// There is one instance per operator. The `if constexpr` chain returns at the matching branch, and
// Ge falls through to the last line. Eq and Ne use == and never fail. The ordering operators fail
// when Value::compare gives no order for the pair.
template <ops::BinaryOp op>
Result<bool> test_compare(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(1, 1));
    if constexpr (op == ops::BinaryOp::Eq) return v == args[0];
    if constexpr (op == ops::BinaryOp::Ne) return !(v == args[0]);
    const auto order = Value::compare(v, args[0]);
    if (!order)
        return invalid("tried to compare " + std::string(v.kind_name()) + " and " + std::string(args[0].kind_name()));
    if constexpr (op == ops::BinaryOp::Lt) return *order < 0;
    if constexpr (op == ops::BinaryOp::Le) return *order <= 0;
    if constexpr (op == ops::BinaryOp::Gt) return *order > 0;
    return *order >= 0;
}

Result<bool> test_in(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(1, 1));
    // The argument is the container and the tested value is what is looked for, as in `2 is in [1,
    // 2]`.
    return ops::contains(args[0], v);
}

using ops::BinaryOp;

// Sorted by name for lookup.
constexpr std::array<std::pair<std::string_view, TestFn>, 36> kTests{{
    {"!=", test_compare<BinaryOp::Ne>},
    {"<", test_compare<BinaryOp::Lt>},
    {"<=", test_compare<BinaryOp::Le>},
    {"==", test_compare<BinaryOp::Eq>},
    {">", test_compare<BinaryOp::Gt>},
    {">=", test_compare<BinaryOp::Ge>},
    {"boolean", test_boolean},
    {"callable", test_callable},
    {"defined", test_defined},
    {"divisibleby", test_divisibleby},
    {"eq", test_compare<BinaryOp::Eq>},
    {"equalto", test_compare<BinaryOp::Eq>},
    {"even", test_even},
    {"false", test_false},
    {"float", test_float},
    {"ge", test_compare<BinaryOp::Ge>},
    {"greaterthan", test_compare<BinaryOp::Gt>},
    {"gt", test_compare<BinaryOp::Gt>},
    {"in", test_in},
    {"integer", test_integer},
    {"iterable", test_iterable},
    {"le", test_compare<BinaryOp::Le>},
    {"lessthan", test_compare<BinaryOp::Lt>},
    {"lower", test_lower},
    {"lt", test_compare<BinaryOp::Lt>},
    {"mapping", test_mapping},
    {"ne", test_compare<BinaryOp::Ne>},
    {"none", test_none},
    {"number", test_number},
    {"odd", test_odd},
    {"sameas", test_sameas},
    {"sequence", test_sequence},
    {"string", test_string},
    {"true", test_true},
    {"undefined", test_undefined},
    {"upper", test_upper},
}};
// The table must stay in byte order of names, which puts the symbol names before the letters.
// find_test's lower_bound depends on this order, and this check fails the build if an entry is
// misplaced.
static_assert(std::is_sorted(kTests.begin(), kTests.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

}  // namespace

TestFn find_test(std::string_view name) {
    // A binary search on the name. A name not in the table, including one that only shares a
    // prefix with an entry, gives nullptr.
    const auto it = std::lower_bound(kTests.begin(), kTests.end(), name,
                                     [](const auto& entry, std::string_view n) { return entry.first < n; });
    return it != kTests.end() && it->first == name ? it->second : nullptr;
}

}  // namespace tarnwick::jinja::builtins
