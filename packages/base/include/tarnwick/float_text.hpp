#pragma once
// Shortest decimal texts of binary floats: the fewest significant digits that read back as the same
// value of the same width (a float reads back as a float, a double as a double).

#include <string>

namespace tarnwick {

enum class FloatForm {
    // No exponent and no forced fraction: "-1", "2.5", "12533760", "0.00001", "-0".
    plain,
    // At least one digit after the point ("-1.0", "0.003921628"); exponent form below 1e-4 and from
    // 1e16 on ("1e-5", "1.5e16").
    debug,
    // As debug with the plain range starting at 1e-5: "2.0", "0.00001", "1e-6", "1.2345e-7", "1e16".
    json,
};

// NaN, inf and -inf are written so in every form.
std::string float_text(double value, FloatForm form);
std::string float_text(float value, FloatForm form);

}  // namespace tarnwick
