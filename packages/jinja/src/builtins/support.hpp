#pragma once
// Small helpers shared by the built-in filters, tests and functions.

#include "value/objects.hpp"

#include <tarnwick/jinja/value.hpp>

#include <string>
#include <string_view>

namespace tarnwick::jinja::builtins {

inline Error invalid(std::string detail) { return Error(ErrorKind::InvalidOperation, std::move(detail)); }

// A text argument at `index` or named `name`; `fallback` when absent.
Result<std::string_view> text_arg(const CallArgs& args, std::size_t index, std::string_view name,
                                  std::string_view fallback);
bool bool_arg(const CallArgs& args, std::size_t index, std::string_view name, bool fallback);

// `a.b.0` on a value: attributes and, for digit parts, indexes.
Value attribute_path(const Value& value, std::string_view path);

// Lower-cases for case-insensitive comparisons.
std::string fold_case(std::string_view s);
Value case_folded(const Value& v);

}  // namespace tarnwick::jinja::builtins
