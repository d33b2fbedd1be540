#pragma once
// Numbers read from text the way Python's int() and float() read them, for the `int` and `float`
// filters: white space around, a sign, and single underscores between digits.

#include <tarnwick/jinja/value.hpp>

#include <optional>
#include <string_view>

namespace tarnwick::jinja::builtins {

// `int(text, base)` for a base from 2 to 36, or 0 to let a 0b, 0o or 0x prefix choose (a prefix
// of the base itself is allowed too); nullopt when the text is not such an integer or the base is
// not one of these, the overflow error when the integer is beyond 64 bits.
Result<std::optional<Value>> read_integer(std::string_view text, std::int64_t base);

// `float(text)`: decimal with an optional exponent, or inf, infinity and nan in any case; nullopt
// when the text is none of these.
std::optional<double> read_float(std::string_view text);

// `int(f)`: the integer part of a finite float, exactly; the overflow error beyond 64 bits.
Result<Value> integer_part(double f);

}  // namespace tarnwick::jinja::builtins
