/*
 * Parses Python-style integer and float text for the `int` and `float` filters, and turns a
 * float's integer part into a 64-bit Value. Both readers first trim white space with
 * trim_white_space and remove one sign with take_sign. They then copy digits through read_digits,
 * which drops single underscores between digits, into a plain string. read_integer adds that
 * string up in a 128-bit magnitude so overflow is seen before ops::narrow_integer makes the Value,
 * while read_float hands its rebuilt text to std::strtod. Text that does not parse gives an empty
 * optional, and a number too large gives an error.
 */
#include "builtins/number_text.hpp"

#include "value/ops.hpp"

#include <tarnwick/unicode_space.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

namespace tarnwick::jinja::builtins {

namespace {

// The value of an alphanumeric digit in either case, for bases up to 36: 'f' gives 15 and 'Z'
// gives 35. Any other character gives 36, which callers comparing with `< base` reject in every
// base.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// Removes a leading sign; whether it was a minus.
bool take_sign(std::string_view& s) {
    // A '+' is removed too but reports false, so callers never need to copy it. Empty text, or
    // text without a sign, is left untouched.
    if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    return negative;
}

// Digits accepted by `is_digit`, with single underscores between them, appended to `out` without
// the underscores; the number of characters read, 0 when no digit starts `s`.
template <class IsDigit>
std::size_t read_digits(std::string_view s, IsDigit is_digit, std::string& out) {
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) {
        out.push_back(s[n++]);
        // An underscore is skipped only when a digit follows it. So '1_000' reads 5 characters and
        // appends '1000', while '1__0' or '1_' stops at the underscore and the caller sees unread
        // text.
        if (n + 1 < s.size() && s[n] == '_' && is_digit(s[n + 1])) ++n;
    }
    return n;
}

bool equals_ignoring_case(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only ASCII letters are folded, so `lower` must already be lower-case ASCII.
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

Result<std::optional<Value>> read_integer(std::string_view text, std::int64_t base) {
    if (base != 0 && (base < 2 || base > 36)) return std::optional<Value>();
    std::string_view s = trim_white_space(text);
    const bool negative = take_sign(s);
    std::int64_t chosen = base == 0 ? 10 : base;
    bool prefixed = false;
    // A two-character 0b, 0o or 0x prefix, in either case, is taken only when base is 0 or equals
    // the prefix's base. Otherwise it stays as digits, so '0b1' in base 16 reads as hex b1, which
    // is 177.
    if (s.size() >= 2 && s[0] == '0') {
        const char p = s[1] >= 'A' && s[1] <= 'Z' ? static_cast<char>(s[1] - 'A' + 'a') : s[1];
        const std::int64_t prefix_base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 0;
        if (prefix_base != 0 && (base == 0 || base == prefix_base)) {
            chosen = prefix_base;
            prefixed = true;
            s.remove_prefix(2);
            // One underscore may follow the prefix, as in '0x_ff', but only when at least one more
            // character follows it.
            if (s.size() >= 2 && s[0] == '_') s.remove_prefix(1);
        }
    }
    std::string digits;
    // Because digit_value returns 36 for non-alphanumerics, this lambda refuses them in every
    // base, and it refuses letters at or above the chosen base.
    const std::size_t read = read_digits(
        s, [&](char c) { return digit_value(c) < chosen; }, digits);
    // If nothing was read, or text is left over (a stray character, or a doubled or trailing
    // underscore), the text is not an integer.
    if (read == 0 || read != s.size()) return std::optional<Value>();
    // Without a prefix, base 0 takes decimals and refuses leading zeros, as Python literals do.
    if (base == 0 && !prefixed && digits.size() > 1 && digits[0] == '0' &&
        digits.find_first_not_of('0') != std::string::npos) {
        return std::optional<Value>();
    }
    // kBeyond is 2^64. The magnitude is at most 2^64 before each step, so multiplying by 36 and
    // adding 35 stays far inside 128 bits. Stopping once it is passed also ends the work early for
    // a very long digit string.
    constexpr unsigned __int128 kBeyond = static_cast<unsigned __int128>(UINT64_MAX) + 1;
    unsigned __int128 magnitude = 0;
    for (const char c : digits) {
        magnitude = magnitude * static_cast<unsigned>(chosen) + static_cast<unsigned>(digit_value(c));
        if (magnitude > kBeyond) break;  // beyond every 64-bit value, and far from overflowing here
    }
    // Magnitudes up to 2^64 pass here, so the signed 128-bit value ops::narrow_integer receives
    // may still be outside 64 bits, and its error is returned through TARNWICK_TRY.
    if (magnitude > kBeyond) return Error(ErrorKind::InvalidOperation, "integer overflow");
    const auto wide = static_cast<__int128>(magnitude);
    TARNWICK_TRY(Value v, ops::narrow_integer(negative ? -wide : wide));
    return std::optional<Value>(std::move(v));
}

std::optional<double> read_float(std::string_view text) {
    std::string_view s = trim_white_space(text);
    const bool negative = take_sign(s);
    const double sign = negative ? -1.0 : 1.0;
    // This is checked after the sign is removed, so '-inf' and ' +NaN ' are accepted. The sign of
    // nan is kept through copysign.
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) return sign * HUGE_VAL;
    if (equals_ignoring_case(s, "nan")) return std::copysign(std::nan(""), sign);
    // The number is rebuilt with its sign and without underscores, as text that strtod reads.
    std::string number = negative ? "-" : "";
    std::size_t n = read_digits(s, is_decimal, number);
    bool any_digit = n > 0;
    // A point needs a digit on at least one side: '5.' and '.5' pass, while '.' alone fails at the
    // any_digit check.
    if (n < s.size() && s[n] == '.') {
        number.push_back('.');
        const std::size_t fraction = read_digits(s.substr(n + 1), is_decimal, number);
        any_digit = any_digit || fraction > 0;
        n += 1 + fraction;
    }
    if (!any_digit) return std::nullopt;
    // The exponent needs at least one digit after its optional sign. A '+' is consumed by
    // take_sign but not copied, since strtod needs none.
    if (n < s.size() && (s[n] == 'e' || s[n] == 'E')) {
        number.push_back('e');
        std::string_view exponent = s.substr(n + 1);
        const std::size_t before = exponent.size();
        if (take_sign(exponent)) number.push_back('-');
        const std::size_t digits = read_digits(exponent, is_decimal, number);
        if (digits == 0) return std::nullopt;
        // n moves past the 'e', past the sign if there is one (before minus the remaining size),
        // and past the digits. For '1e+5', n goes from 1 to 1 + 1 + 1 + 1 = 4, the full length.
        n += 1 + (before - exponent.size()) + digits;
    }
    // Anything left over, such as a second point or a trailing letter, rejects the whole text.
    if (n != s.size()) return std::nullopt;
    // Overflow gives an infinity and underflow zero, as in Python.
    return std::strtod(number.c_str(), nullptr);
}

Result<Value> integer_part(double f) {
    // trunc drops the fraction toward zero, so 3.9 gives 3 and -2.5 gives -2.
    const double whole = std::trunc(f);
    // 2^64 and -2^63 are exact doubles; every whole double between them converts exactly.
    if (whole >= 18446744073709551616.0 || whole < -9223372036854775808.0) {
        return Error(ErrorKind::InvalidOperation, "integer overflow");
    }
    // Non-negative results are stored as unsigned, so values from 2^63 up to 2^64 - 1 fit.
    // Negative results are stored as signed.
    if (whole >= 0) return Value(static_cast<std::uint64_t>(whole));
    return Value(static_cast<std::int64_t>(whole));
}

}  // namespace tarnwick::jinja::builtins
