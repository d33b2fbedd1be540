#pragma once
// The operators of expressions on values.

#include "ast/ast.hpp"

#include <tarnwick/jinja/value.hpp>

namespace tarnwick::jinja::ops {

// Arithmetic, `~`, comparison and `in`; `and` and `or` are the evaluator's (they short-circuit).
Result<Value> binary(ast::BinaryOp op, const Value& left, const Value& right);
// Unary minus and plus.
Result<Value> negate(const Value& operand);
Result<Value> positive(const Value& operand);
Result<bool> contains(const Value& container, const Value& item);
// `value[start:stop:step]` on sequences and texts.
Result<Value> slice(const Value& value, const Value& start, const Value& stop, const Value& step);

}  // namespace tarnwick::jinja::ops
