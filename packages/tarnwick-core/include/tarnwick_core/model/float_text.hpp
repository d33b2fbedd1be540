#pragma once
// Shortest decimal texts of 32-bit floats: the fewest digits that read back as the same value.

#include <string>

namespace tarnwick_core::model {

// Plain decimal notation, no exponent, no forced fraction: "-1", "2.5", "12533760", "-0".
std::string float_display(float value);

// With at least one digit after the point ("-1.0", "0.003921628"); exponent form below 1e-4
// and from 1e16 on ("1e-5", "1.5e16").
std::string float_debug(float value);

}  // namespace tarnwick_core::model
