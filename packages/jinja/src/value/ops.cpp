/*
 * Implements the operators of template expressions on values: `binary` sends each operator to text
 * or list joining, repetition, numeric arithmetic, printed concatenation, equality, ordering or
 * containment. Integer arithmetic, with booleans as 0 and 1, is done on values widened to 128 bits
 * by `wide_integer`. `narrow_integer` then brings each result back to a signed or unsigned 64-bit
 * value, or reports an overflow. Every other number goes through doubles, following Python's rules
 * for floor division, modulo and power. Unary minus and plus, `contains` and Python-style `slice`
 * are the other entry points. Joins and repeats check the engine's text and item limits before the
 * result is built.
 */
#include "value/ops.hpp"

#include "value/limits.hpp"
#include "value/objects.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarnwick::jinja::ops {

namespace {

// Used only to name the operator in error messages; the operators without a case here (`~`, `==`,
// `!=`, `in`, `not in`) would print as "?", but the messages below are only built for arithmetic
// and ordering operators.
std::string_view symbol(BinaryOp op) {
    switch (op) {
        case BinaryOp::Add: return "+";
        case BinaryOp::Sub: return "-";
        case BinaryOp::Mul: return "*";
        case BinaryOp::Div: return "/";
        case BinaryOp::FloorDiv: return "//";
        case BinaryOp::Mod: return "%";
        case BinaryOp::Pow: return "**";
        case BinaryOp::Lt: return "<";
        case BinaryOp::Le: return "<=";
        case BinaryOp::Gt: return ">";
        case BinaryOp::Ge: return ">=";
        default: return "?";
    }
}

// The message uses `kind_name`, so integers and floats both read as "number".
Error unsupported(BinaryOp op, const Value& a, const Value& b) {
    return Error(ErrorKind::InvalidOperation, "tried to use " + std::string(symbol(op)) +
                                                  " operator on unsupported types " + std::string(a.kind_name()) +
                                                  " and " + std::string(b.kind_name()));
}

// `as_bool()` is tested for presence, so `false` counts as integer-like just as `true` does.
bool is_int_like(const Value& v) { return v.is_integer() || v.as_bool().has_value(); }

// Dereferences without a check: callers must have tested `is_int_like` first.
__int128 to_int128(const Value& v) { return *wide_integer(v); }

Error overflow() { return Error(ErrorKind::InvalidOperation, "integer overflow"); }

Result<Value> from_int128(__int128 v) { return narrow_integer(v); }

// Integers are held in 64 bits, so every factor and product here fits 128 bits unless it overflows.
Result<Value> multiply(__int128 x, __int128 y) {
    // Two 64-bit factors can still overflow 128 bits: UINT64_MAX squared is about 2^128, past the
    // signed 128-bit maximum of 2^127 - 1. A product that fits, such as 2^40 * 2^40 = 2^80, is
    // refused later by `from_int128`.
    __int128 product;
    if (__builtin_mul_overflow(x, y, &product)) return overflow();
    return from_int128(product);
}

// x ** y for y >= 0, by squaring; a power beyond 64 bits is an overflow.
Result<Value> power(__int128 x, __int128 y) {
    // Both the running result and the base are kept within ±UINT64_MAX, so the next 128-bit
    // multiply can only overflow where the builtin catches it.
    constexpr __int128 kLimit = static_cast<__int128>(UINT64_MAX);
    // With y == 0 the loop never runs and the result is 1, so 0 ** 0 gives 1. Example trace of 3
    // ** 5: y=5 is odd, so result=3, then x=9 and y=2; next y=1 and x=81; then result=243 and y=0.
    __int128 result = 1;
    while (y > 0) {
        if (y & 1) {
            if (__builtin_mul_overflow(result, x, &result) || result > kLimit || result < -kLimit) return overflow();
        }
        // The base is squared only while exponent bits remain. Squaring a base that will not be
        // used again could report an overflow for a power that fits.
        y >>= 1;
        // A base still to be used is a factor of the result.
        if (y > 0 && (__builtin_mul_overflow(x, x, &x) || x > kLimit)) return overflow();
    }
    return from_int128(result);
}

// Python's float floor division and modulo: the remainder takes the divisor's sign (a zero
// remainder too) and the quotient is the one that goes with it.
struct FloatDivMod {
    double quotient;
    double remainder;
};

FloatDivMod float_divmod(double x, double y) {
    // `fmod` gives a remainder with the dividend's sign, so `x - remainder` is very nearly a whole
    // multiple of `y`.
    double remainder = std::fmod(x, y);
    double quotient = (x - remainder) / y;
    if (remainder != 0) {
        // The signs differ, as in -7 mod 2: fmod gives -1 and the quotient is -3. Moving to the
        // divisor's sign gives remainder 1 and quotient -4, matching Python's -7 // 2 == -4.
        if ((y < 0) != (remainder < 0)) {
            remainder += y;
            quotient -= 1.0;
        }
    } else {
        // A zero remainder takes the divisor's sign: 6.0 % -3.0 gives -0.0.
        remainder = std::copysign(0.0, y);
    }
    if (quotient != 0) {
        const double floored = std::floor(quotient);
        // Snaps the slightly inexact division to the nearest whole number; an exact half goes
        // down.
        quotient = quotient - floored > 0.5 ? floored + 1.0 : floored;
    } else {
        // A zero quotient keeps the sign of the true quotient, so 0.0 // -3.0 gives -0.0.
        quotient = std::copysign(0.0, x / y);
    }
    return {quotient, remainder};
}

// As Python does: no infinity from finite operands and no complex result.
Result<Value> float_power(double x, double y) {
    if (x == 0 && y < 0) return Error(ErrorKind::InvalidOperation, "zero cannot be raised to a negative power");
    // Only finite operands are refused here. An infinite or NaN operand goes on to `std::pow`.
    if (x < 0 && std::isfinite(x) && std::isfinite(y) && y != std::floor(y)) {
        return Error(ErrorKind::InvalidOperation, "a negative number cannot be raised to a fractional power");
    }
    const double result = std::pow(x, y);
    // An infinity from finite inputs, such as 10.0 ** 400, is an error. An infinite operand may
    // still give infinity.
    if (std::isinf(result) && std::isfinite(x) && std::isfinite(y)) {
        return Error(ErrorKind::InvalidOperation, "float power out of range");
    }
    return Value(result);
}

// A count beyond 64 signed bits is refused whatever is repeated, as in Python; otherwise only a
// result past the limits is.
Result<Value> repeat(const Value& what, const Value& times) {
    // Names the result in the too-large error.
    const char* const what_name = what.is_string() ? "repeated text" : "repeated list";
    // A count that is a UInt (above INT64_MAX) has no `as_i64` and is refused before any size
    // check.
    if (!times.as_i64()) return too_large(what_name);
    const std::uint64_t n = *count_of(times);
    if (const auto s = what.as_str()) {
        // The limit is checked before `total` is computed or anything is allocated.
        if (exceeds(n, s->size(), kMaxTextBytes)) return too_large(what_name);
        if (s->empty() || n == 0) return Value::string({});
        // Doubling what is there: a long repeat of a short text is a few copies, not millions.
        const std::size_t total = s->size() * n;
        std::string out;
        // The reservation means the appends below never reallocate, so `out.data()` stays valid
        // while `out` appends from itself. Each append copies what is already there until the
        // last, partial one. For "ab" repeated 5 times, the size grows 2, 4, 8, 10.
        out.reserve(total);
        out += *s;
        while (out.size() < total) out.append(out.data(), std::min(out.size(), total - out.size()));
        return Value::string(std::move(out));
    }
    // The sequence is copied once; each of the `n` rounds copies those elements again.
    TARNWICK_TRY(std::vector<Value> once, what.iterate());
    if (exceeds(n, once.size(), kMaxItems)) return too_large(what_name);
    if (once.empty() || n == 0) return Value::list({});
    std::vector<Value> items;
    items.reserve(once.size() * n);
    for (std::uint64_t i = 0; i < n; ++i) items.insert(items.end(), once.begin(), once.end());
    return Value::list(std::move(items));
}

Result<Value> arithmetic(BinaryOp op, const Value& a, const Value& b) {
    // Booleans join the numbers, so `true + 1` is 2, while `"a" + 1` ends in the unsupported-types
    // error.
    const bool numbers = (a.is_number() || a.as_bool()) && (b.is_number() || b.as_bool());
    if (!numbers) return unsupported(op, a, b);
    // Division is not in this switch: `/` always goes to the float path, so 7 / 2 is 3.5.
    if (is_int_like(a) && is_int_like(b)) {
        // Sums and differences of two widened 64-bit values cannot overflow 128 bits. Only the
        // narrowing can fail, for example for UINT64_MAX + 1.
        const __int128 x = to_int128(a), y = to_int128(b);
        switch (op) {
            case BinaryOp::Add: return from_int128(x + y);
            case BinaryOp::Sub: return from_int128(x - y);
            case BinaryOp::Mul: return multiply(x, y);
            case BinaryOp::FloorDiv:
            case BinaryOp::Mod: {
                if (y == 0) return Error(ErrorKind::InvalidOperation, "integer division or modulo by zero");
                // C++ division truncates toward zero; the step below turns it into floor division.
                // For -7 // 2: q=-3 and r=-1, the signs of r and y differ, so q=-4 and r=1.
                // INT64_MIN // -1 gives 2^63, which narrows to an unsigned value.
                __int128 q = x / y, r = x % y;
                if (r != 0 && ((r < 0) != (y < 0))) --q, r += y;
                return from_int128(op == BinaryOp::FloorDiv ? q : r);
            }
            case BinaryOp::Pow:
                if (y < 0) break;  // a float, as in Python
                return power(x, y);
            default: break;
        }
    }
    // Safe to dereference because of the number check above: `as_f64` covers integers, unsigned
    // integers, floats and booleans.
    const double x = *a.as_f64(), y = *b.as_f64();
    switch (op) {
        case BinaryOp::Add: return Value(x + y);
        case BinaryOp::Sub: return Value(x - y);
        case BinaryOp::Mul: return Value(x * y);
        case BinaryOp::Div:
            if (y == 0) return Error(ErrorKind::InvalidOperation, "division by zero");
            return Value(x / y);
        case BinaryOp::FloorDiv:
            if (y == 0) return Error(ErrorKind::InvalidOperation, "division by zero");
            return Value(float_divmod(x, y).quotient);
        case BinaryOp::Mod:
            if (y == 0) return Error(ErrorKind::InvalidOperation, "modulo by zero");
            return Value(float_divmod(x, y).remainder);
        case BinaryOp::Pow: return float_power(x, y);
        default: return unsupported(op, a, b);
    }
}

}  // namespace

std::optional<__int128> wide_integer(const Value& v) noexcept {
    if (const auto i = v.as_i64()) return *i;
    if (const auto u = v.as_u64()) return static_cast<__int128>(*u);
    return std::nullopt;
}

Result<Value> narrow_integer(__int128 v) {
    if (v >= INT64_MIN && v <= INT64_MAX) return Value(static_cast<std::int64_t>(v));
    if (v > 0 && v <= static_cast<__int128>(UINT64_MAX)) return Value(static_cast<std::uint64_t>(v));
    return overflow();
}

// Whether both operands are texts, sequences or numbers chooses the case, and texts and sequences
// are tested first.
Result<Value> binary(BinaryOp op, const Value& a, const Value& b) {
    switch (op) {
        case BinaryOp::Add: {
            const auto sa = a.as_str(), sb = b.as_str();
            if (sa && sb) {
                // The combined size is checked before the text is built.
                if (sa->size() + sb->size() > kMaxTextBytes) return too_large("text");
                std::string out;
                out.reserve(sa->size() + sb->size());
                out += *sa;
                out += *sb;
                return Value::string(std::move(out));
            }
            // Any two sequences, JSON arrays included, are copied into a new list.
            if (a.is_seq() && b.is_seq()) {
                const std::size_t na = a.seq_len(), nb = b.seq_len();
                if (na + nb > kMaxItems) return too_large("list");
                std::vector<Value> items;
                items.reserve(na + nb);
                for (std::size_t i = 0; i < na; ++i) items.push_back(a.seq_at(i));
                for (std::size_t i = 0; i < nb; ++i) items.push_back(b.seq_at(i));
                return Value::list(std::move(items));
            }
            return arithmetic(op, a, b);
        }
        case BinaryOp::Mul:
            // A count on either side repeats: "ab" * 3 and 3 * "ab" both give "ababab", and "x" *
            // true gives "x".
            if ((a.is_string() || a.is_seq()) && is_int_like(b)) return repeat(a, b);
            if ((b.is_string() || b.is_seq()) && is_int_like(a)) return repeat(b, a);
            return arithmetic(op, a, b);
        case BinaryOp::Sub:
        case BinaryOp::Div:
        case BinaryOp::FloorDiv:
        case BinaryOp::Mod:
        case BinaryOp::Pow: return arithmetic(op, a, b);
        case BinaryOp::Concat: {
            if (a.is_string() && b.is_string()) return binary(BinaryOp::Add, a, b);  // sized before it is built
            std::string out;
            // Each operand is appended in its printed form; an undefined value prints nothing, so
            // undefined ~ "x" gives "x".
            a.print(out);
            b.print(out);
            if (out.size() > kMaxTextBytes) return too_large("text");
            return Value::string(std::move(out));
        }
        case BinaryOp::Eq: return Value(a == b);
        case BinaryOp::Ne: return Value(!(a == b));
        case BinaryOp::Lt:
        case BinaryOp::Le:
        case BinaryOp::Gt:
        case BinaryOp::Ge: {
            // `compare` returns no ordering for values of kinds that cannot be ordered, and that
            // case becomes an error rather than false.
            const auto order = Value::compare(a, b);
            if (!order) {
                return Error(ErrorKind::InvalidOperation, "tried to compare " + std::string(a.kind_name()) + " and " +
                                                              std::string(b.kind_name()) + " with " +
                                                              std::string(symbol(op)));
            }
            switch (op) {
                case BinaryOp::Lt: return Value(*order < 0);
                case BinaryOp::Le: return Value(*order <= 0);
                case BinaryOp::Gt: return Value(*order > 0);
                default: return Value(*order >= 0);
            }
        }
        case BinaryOp::In:
        case BinaryOp::NotIn: {
            // The right operand is the container: `a in b` asks `contains(b, a)`.
            TARNWICK_TRY(bool found, contains(b, a));
            return Value(op == BinaryOp::In ? found : !found);
        }
    }
    // Reached only for a value outside the enum, since every listed operator returns inside the
    // switch.
    return Error(ErrorKind::InvalidOperation, "unsupported operator");
}

// Booleans count as the integers 0 and 1, as in Python.
Result<Value> negate(const Value& v) {
    // Integers go through 128 bits: -INT64_MIN becomes the unsigned 2^63, and -true gives -1.
    // -UINT64_MAX falls below INT64_MIN and is an overflow.
    if (is_int_like(v)) return from_int128(-to_int128(v));
    if (v.is_number()) return Value(-*v.as_f64());
    return Error(ErrorKind::InvalidOperation, "tried to negate a value of type " + std::string(v.kind_name()));
}

Result<Value> positive(const Value& v) {
    // A boolean becomes the integer 0 or 1. Other numbers come back unchanged, so integers stay
    // integers.
    if (const auto b = v.as_bool()) return Value(*b ? 1 : 0);
    if (v.is_number()) return v;
    return Error(ErrorKind::InvalidOperation, "tried to use unary + on a value of type " + std::string(v.kind_name()));
}

Result<bool> contains(const Value& container, const Value& item) {
    switch (container.kind()) {
        case ValueKind::String: {
            const auto needle = item.as_str();
            if (!needle) {
                return Error(ErrorKind::InvalidOperation,
                             "cannot check whether a " + std::string(item.kind_name()) + " is in a string");
            }
            // A byte-wise substring search; an empty needle is always found.
            return container.as_str()->find(*needle) != std::string_view::npos;
        }
        case ValueKind::Seq: {
            const std::size_t n = container.seq_len();
            for (std::size_t i = 0; i < n; ++i) {
                // A linear scan using value equality.
                if (container.seq_at(i) == item) return true;
            }
            return false;
        }
        // A string key uses the key lookup; any other key matches only in an ordinary map, by
        // equality.
        case ValueKind::Map: return !container.map_get(item).is_undefined();
        case ValueKind::Object: {
            const auto name = item.as_str();
            // Only a string can name an attribute; any other item gives false rather than an
            // error.
            return name && !container.get_attr(*name).is_undefined();
        }
        case ValueKind::Undefined: return false;
        default:
            return Error(ErrorKind::InvalidOperation,
                         "cannot perform a containment check on a value of type " + std::string(container.kind_name()));
    }
}

Result<Value> slice(const Value& value, const Value& start_v, const Value& stop_v, const Value& step_v) {
    auto bound = [](const Value& v, const char* what) -> Result<std::optional<std::int64_t>> {
        // Undefined and none mean the bound was left out. Booleans pass as 0 and 1 through
        // `as_i64`, while an unsigned value above INT64_MAX is refused.
        if (v.is_undefined() || v.is_none()) return std::optional<std::int64_t>();
        if (const auto i = v.as_i64()) return std::optional<std::int64_t>(*i);
        return Error(ErrorKind::InvalidOperation, std::string("slice ") + what + " must be an integer");
    };
    TARNWICK_TRY(auto start, bound(start_v, "start"));
    TARNWICK_TRY(auto stop, bound(stop_v, "stop"));
    TARNWICK_TRY(auto step_opt, bound(step_v, "step"));
    const std::int64_t step = step_opt.value_or(1);
    if (step == 0) return Error(ErrorKind::InvalidOperation, "cannot slice by step size of 0");

    std::vector<Value> items;
    const bool is_text = value.is_string();
    if (is_text || value.is_seq()) {
        // A text is split into one value per character, so its bounds count characters, not bytes.
        TARNWICK_TRY(items, value.iterate());
    } else if (value.is_undefined() || value.is_none()) {
        // Slicing undefined or none gives an empty list, even where a text would have given a
        // text.
        return Value::list({});
    } else {
        return Error(ErrorKind::InvalidOperation,
                     "value of type " + std::string(value.kind_name()) + " cannot be sliced");
    }
    const auto n = static_cast<std::int64_t>(items.size());
    // A negative bound counts from the end, as in [1:-1] on 5 items, which picks indexes 1 to 3. A
    // forward step clamps to [0, n]; a backward one clamps to [-1, n-1], where -1 means before the
    // first item.
    auto clamp = [&](std::optional<std::int64_t> v, std::int64_t fallback) {
        if (!v) return fallback;
        std::int64_t x = *v < 0 ? *v + n : *v;
        if (step > 0) return std::clamp<std::int64_t>(x, 0, n);
        return std::clamp<std::int64_t>(x, -1, n - 1);
    };
    // Left-out bounds default by direction: for "abcde"[::-1], from=4 and to=-1, so indexes 4 down
    // to 0 give "edcba".
    const std::int64_t from = clamp(start, step > 0 ? 0 : n - 1);
    const std::int64_t to = clamp(stop, step > 0 ? n : -1);
    std::vector<Value> picked;
    for (std::int64_t i = from; step > 0 ? i < to : i > to; i += step)
        picked.push_back(items[static_cast<std::size_t>(i)]);
    if (!is_text) return Value::list(std::move(picked));
    std::string out;
    // Each picked item is one character value from `iterate`, so `as_str` is present.
    for (const Value& c : picked) out += *c.as_str();
    return Value::string(std::move(out));
}

}  // namespace tarnwick::jinja::ops
