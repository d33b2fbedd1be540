#pragma once
// The operators of expressions on values.

#include <tarnwick/jinja/value.hpp>

#include <cstdint>
#include <optional>

namespace tarnwick::jinja::ops {

// Arithmetic, `~`, comparison and `in`; `and` and `or` are the evaluator's (they short-circuit).
enum class BinaryOp : std::uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    FloorDiv,
    Mod,
    Pow,
    Concat,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    In,
    NotIn,
};

Result<Value> binary(BinaryOp op, const Value& left, const Value& right);

// Integers (booleans as 0 and 1) widened, so that sums and products of two cannot overflow;
// nullopt for other values.
std::optional<__int128> wide_integer(const Value& v) noexcept;
// The integer back in 64 bits, signed or unsigned; the overflow error beyond them.
Result<Value> narrow_integer(__int128 v);
// Unary minus and plus.
Result<Value> negate(const Value& operand);
Result<Value> positive(const Value& operand);
Result<bool> contains(const Value& container, const Value& item);
// `value[start:stop:step]` on sequences and texts.
Result<Value> slice(const Value& value, const Value& start, const Value& stop, const Value& step);

}  // namespace tarnwick::jinja::ops
