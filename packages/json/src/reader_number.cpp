/*
 * Scans JSON numbers with one grammar for reading and skipping, collecting their bytes in
 * number_text_. Integers that fit 64 bits come out exact as unsigned or signed; a fraction, an
 * exponent or too many digits makes a double, parsed from the collected text by finish_float. The
 * significand and decimal exponent tracked on the way choose between the integer kinds and tell
 * overflow from underflow.
 */
#include <tarnwick/json/reader.hpp>

#include "ascii.hpp"

#include <tarnwick/float_text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tarnwick::json {
namespace {

using detail::is_digit;

// True when value * 10 + digit passes 18446744073709551615: at value 1844674407370955161 digit 6
// overflows and 5 still fits.
bool overflows_u64(std::uint64_t value, std::uint64_t digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

}  // namespace

std::string describe_number(const Number& number) {
    switch (number.kind) {
        case Number::Kind::unsigned_integer: return fmt::format("integer `{}`", number.unsigned_integer);
        case Number::Kind::signed_integer: return fmt::format("integer `{}`", number.signed_integer);
        case Number::Kind::floating:
            return fmt::format("floating point `{}`", float_text(number.floating, FloatForm::json));
    }
    return {};
}

void Reader::take_number_byte(int c) {
    number_text_.push_back(static_cast<char>(c));
    advance();
}

// At a peeked "-" or digit. Numbers read and numbers skipped go through this one grammar, so both
// consume the same bytes and stop at the same fault; a skipped number (`out` null) is not
// converted, so no range applies to it, and an early end in it is an invalid number.
bool Reader::scan_number(Number* out) {
    const bool converting = out != nullptr;
    const Syntax early_end = converting ? Syntax::eof_while_parsing_value : Syntax::invalid_number;
    number_text_.clear();
    bool positive = true;
    if (peek() == '-') {
        take_number_byte('-');
        positive = false;
    }
    const int lead = next();
    if (lead < 0) return fail_at(early_end);
    if (!is_digit(lead)) return fail_at(Syntax::invalid_number);
    number_text_.push_back(static_cast<char>(lead));

    // The digits that fit in 64 bits, and the decimal exponent of the last one kept. Digits past
    // the 64 bits only scale the float, which is read from the text.
    std::uint64_t significand = static_cast<std::uint64_t>(lead - '0');
    std::int32_t exponent = 0;
    bool integer = true;
    if (lead == '0') {
        // A leading zero takes no more digits, so 01 fails at the second digit.
        if (is_digit(peek())) return fail_at_peek(Syntax::invalid_number);
    } else {
        // Once a digit would overflow, every later integer digit only raises the exponent:
        // 18446744073709551616 keeps 1844674407370955161 with exponent 1 and becomes a float.
        for (int c = peek(); is_digit(c); c = peek()) {
            take_number_byte(c);
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (integer && !overflows_u64(significand, digit)) {
                significand = significand * 10 + digit;
            } else {
                integer = false;
                ++exponent;
            }
        }
    }

    int c = peek();
    if (c == '.') {
        integer = false;
        take_number_byte('.');
        bool any = false;
        bool full = false;
        // Each kept fraction digit lowers the exponent, so 1.25 holds 125 with exponent -2; once
        // the significand is full, further digits are dropped and leave the exponent alone.
        for (c = peek(); is_digit(c); c = peek()) {
            take_number_byte(c);
            any = true;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (full || overflows_u64(significand, digit)) {
                full = true;
            } else {
                significand = significand * 10 + digit;
                --exponent;
            }
        }
        // A point needs a digit after it: 1.x is invalid, and 1. at the end of input is an early
        // end.
        if (!any) return fail_at_peek(c < 0 ? early_end : Syntax::invalid_number);
    }

    if (c == 'e' || c == 'E') {
        integer = false;
        take_number_byte(c);
        bool positive_exponent = true;
        c = peek();
        if (c == '+' || c == '-') {
            positive_exponent = c == '+';
            take_number_byte(c);
        }
        c = next();
        if (c < 0) return fail_at(early_end);
        if (!is_digit(c)) return fail_at(Syntax::invalid_number);
        number_text_.push_back(static_cast<char>(c));
        constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
        std::int32_t value = c - '0';
        bool saturated = false;
        for (c = peek(); is_digit(c); c = peek()) {
            take_number_byte(c);
            const std::int32_t digit = c - '0';
            if (saturated) continue;
            // The written exponent stops growing at the 32-bit maximum; past it a converted
            // nonzero number with a positive exponent fails at once, and anything else saturates.
            if (value >= max / 10 && (value > max / 10 || digit > max % 10)) {
                // Beyond any float either way: too large fails where it is seen, too small is zero.
                if (converting && significand != 0 && positive_exponent) {
                    return fail_at(Syntax::number_out_of_range);
                }
                saturated = true;
                continue;
            }
            value = value * 10 + digit;
        }
        if (!converting) return true;
        // A saturated exponent here is negative or meets a zero significand, so the value is a
        // zero with the number's sign: 0e99999999999 gives 0.0 and -1e-99999999999 gives -0.0.
        if (saturated) {
            out->kind = Number::Kind::floating;
            out->floating = positive ? 0.0 : -0.0;
            return true;
        }
        // Combined in 64 bits so it cannot overflow, then clamped to 32: 1.25e3 ends with exponent
        // -2 + 3 = 1.
        const std::int64_t total = positive_exponent ? std::int64_t{exponent} + value : std::int64_t{exponent} - value;
        exponent =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(total, std::numeric_limits<std::int32_t>::min(), max));
    }

    if (!converting) return true;
    if (integer) {
        if (positive) {
            out->kind = Number::Kind::unsigned_integer;
            out->unsigned_integer = significand;
            return true;
        }
        // Negated with unsigned wraparound: 5 gives -5 and 9223372036854775808 the lowest int64,
        // while 9223372036854775809 wraps to a positive value and 0 stays 0, both taking the float
        // branch.
        const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
        if (negated >= 0) {
            // -0 and integers below the signed range read as floats.
            out->kind = Number::Kind::floating;
            out->floating = -static_cast<double>(significand);
        } else {
            out->kind = Number::Kind::signed_integer;
            out->signed_integer = negated;
        }
        return true;
    }
    return finish_float(positive, significand, exponent, *out);
}

bool Reader::finish_float(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out) {
    out.kind = Number::Kind::floating;
    const char* first = number_text_.data();
    const char* last = first + number_text_.size();
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    (void)ptr;
    // Digits of the significand plus the exponent above 0 means a magnitude of at least 1, so
    // 1e400 with 1 + 400 fails as out of range and 1e-400 with 1 - 400 becomes a signed zero.
    if (ec == std::errc::result_out_of_range) {
        int digits = 0;
        for (std::uint64_t s = significand; s != 0; s /= 10) ++digits;
        if (significand != 0 && digits + exponent > 0) return fail_at(Syntax::number_out_of_range);
        value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc()) {
        return fail_at(Syntax::invalid_number);
    }
    out.floating = value;
    return true;
}

}  // namespace tarnwick::json
