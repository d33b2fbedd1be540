/*
 * Turns a float into decimal text in two forms, both built from the shortest digits that read back
 * as the same float. float_display always writes positional notation. float_debug uses scientific
 * notation for nonzero magnitudes below 1e-4 or at least 1e16, and otherwise makes sure a decimal
 * point appears. NaN and infinities skip the digit path and become "NaN", "inf" or "-inf".
 */
#include <tarnwick_core/model/float_text.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tarnwick_core::model {
namespace {

struct Decimal {
    bool negative = false;
    std::string digits;  // significant digits, no leading zeros
    int exponent = 0;    // value = digits[0].digits[1..] x 10^exponent
};

// std::to_chars in scientific form with no precision yields the shortest round-tripping digits:
// -0.00125f gives "-1.25e-03", so negative, digits "125" and exponent -3, with atoi reading the
// signed exponent. Zero keeps the single digit "0".
Decimal shortest(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    Decimal d;
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') d.digits += c;
    }
    d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

std::string special(float value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
}

// Places the point from the exponent: "125" with -3 gives "0.00125", "15" with 3 gives "1500", and
// "15" with 0 gives "1.5". Zero prints as "0" or "-0".
std::string plain(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    const int digits = static_cast<int>(d.digits.size());
    if (d.digits == "0") return out + "0";
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent + 1 >= digits) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - digits), '0');
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
    }
    return out;
}

}  // namespace

std::string float_display(float value) {
    if (!std::isfinite(value)) return special(value);
    return plain(shortest(value));
}

std::string float_debug(float value) {
    if (!std::isfinite(value)) return special(value);
    const Decimal d = shortest(value);
    const float magnitude = std::fabs(value);
    // Zero is excluded so it prints as "0.0". The exponent carries no plus sign or padding, so
    // 2.5e-5f gives "2.5e-5".
    if (magnitude != 0.0f && (magnitude < 1e-4f || magnitude >= 1e16f)) {
        std::string out = d.negative ? "-" : "";
        out += d.digits[0];
        if (d.digits.size() > 1) out += "." + d.digits.substr(1);
        return out + "e" + std::to_string(d.exponent);
    }
    std::string out = plain(d);
    // Whole values get ".0", so 1500 becomes "1500.0".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace tarnwick_core::model
