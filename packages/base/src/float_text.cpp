/*
 * Turns a float or double into its shortest round-tripping decimal text in one of three forms.
 * text_of names NaN and the infinities itself. For other values, shortest_decimal splits the
 * scientific to_chars text into sign, digit string and decimal exponent, and append_plain or
 * append_point_or_exponent lays those pieces out as the form asks. The template keeps a float as a
 * float, so to_chars picks the digits that read back at that width.
 */
#include <tarnwick/float_text.hpp>

#include <charconv>
#include <cmath>
#include <string_view>

namespace tarnwick {
namespace {

// value = (negative ? -1 : 1) x digits[0].digits[1..] x 10^exponent; digits "0" for zero.
struct ShortestDecimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// With no precision given, scientific to_chars writes the fewest digits that read back as the same
// value. For 2.5 it writes "2.5e+00", which gives digits "25" and exponent 0. For -0.0 it writes
// "-0e+00", which gives negative, "0" and 0.
template <class Float>
ShortestDecimal shortest_decimal(Float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    ShortestDecimal d;
    if (text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    for (const char c : text.substr(0, e)) {
        if (c != '.') d.digits.push_back(c);
    }
    std::string_view exponent = text.substr(e + 1);
    if (exponent.front() == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), d.exponent);
    return d;
}

void append_plain(std::string& out, const ShortestDecimal& d) {
    const int digits = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent + 1 >= digits) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - digits), '0');
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
    }
}

// Plain with at least one fraction digit from 10^min_exponent to below 1e16, exponent form elsewhere.
void append_point_or_exponent(std::string& out, const ShortestDecimal& d, int min_exponent) {
    const bool zero = d.digits == "0";
    if (zero || (d.exponent >= min_exponent && d.exponent < 16)) {
        const std::size_t start = out.size();
        append_plain(out, d);
        // A whole number gains ".0", so 2 becomes "2.0" and zero becomes "0.0"; the search covers
        // only what append_plain just added.
        if (out.find('.', start) == std::string::npos) out += ".0";
        return;
    }
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.exponent);
}

template <class Float>
std::string text_of(Float value, FloatForm form) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const ShortestDecimal d = shortest_decimal(value);
    std::string out = d.negative ? "-" : "";
    switch (form) {
        case FloatForm::plain: append_plain(out, d); break;
        case FloatForm::debug: append_point_or_exponent(out, d, -4); break;
        case FloatForm::json: append_point_or_exponent(out, d, -5); break;
    }
    return out;
}

}  // namespace

std::string float_text(double value, FloatForm form) { return text_of(value, form); }
std::string float_text(float value, FloatForm form) { return text_of(value, form); }

}  // namespace tarnwick
