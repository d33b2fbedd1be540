#pragma once
// The operators of expressions on values.

#include <tarnwick/jinja/value.hpp>

#include <cstdint>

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
// Unary minus and plus.
Result<Value> negate(const Value& operand);
Result<Value> positive(const Value& operand);
Result<bool> contains(const Value& container, const Value& item);
// `value[start:stop:step]` on sequences and texts.
Result<Value> slice(const Value& value, const Value& start, const Value& stop, const Value& step);

}  // namespace tarnwick::jinja::ops
