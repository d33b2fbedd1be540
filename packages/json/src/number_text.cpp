/*
 * Gives a double as the shortest text that reads back to the same value, laid out in the writer's
 * JSON forms, and names a parsed number for data error messages.
 */
#include <tarnwick/json/reader.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tarnwick::json {

std::string shortest_double_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string out;
    if (std::signbit(value)) out.push_back('-');
    // Zero of either sign has no digits to lay out, so it is finished here as 0.0 or -0.0.
    if (value == 0) return out + "0.0";

    // Shortest round-trip digits and decimal exponent, laid out as the JSON writer would.
    char buffer[64];
    // Scientific form without a precision yields the shortest round-trip digits; 150 comes back as
    // 1.5e+02, giving digits 15, exponent10 2, k 1 and kk 3, so the first branch writes 150.0.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    const int exponent10 = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int k = exponent10 - (length - 1);  // value = digits * 10^k
    const int kk = length + k;                 // 10^(kk-1) <= value < 10^kk

    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Reached for kk from -4 to 0: 0.00001 gives digits 1 and kk -4, so four zeros follow the
        // point.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        // A single digit outside these ranges takes no point: 1e16 gives kk 17 and is written
        // 1e16.
        out += digits;
        fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
    }
    return out;
}

std::string describe_number(const Number& number) {
    switch (number.kind) {
        case Number::Kind::unsigned_integer: return fmt::format("integer `{}`", number.unsigned_integer);
        case Number::Kind::signed_integer: return fmt::format("integer `{}`", number.signed_integer);
        case Number::Kind::floating: return fmt::format("floating point `{}`", shortest_double_text(number.floating));
    }
    return {};
}

}  // namespace tarnwick::json
