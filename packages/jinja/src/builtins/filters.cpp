/*
 * Implements the engine's built-in filters and the name table that find_filter searches. Each
 * filter validates its arguments with CallArgs::check, reads its input through Value accessors,
 * and returns a new Value or an engine error. Text results pass through text(), which refuses
 * anything above kMaxTextBytes. map, select, reject, selectattr and rejectattr apply other filters
 * and tests through NamedCalls, so names resolve as the environment resolves them. Rounding
 * follows Python's results by working on exact decimal text of doubles and on 128-bit integers.
 */
#include "builtins/builtins.hpp"
#include "builtins/number_text.hpp"
#include "builtins/support.hpp"
#include "value/limits.hpp"
#include "value/ops.hpp"

#include <tarnwick/unicode_space.hpp>
#include <tarnwick/utf8.hpp>

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace tarnwick::jinja::builtins {

namespace {

// Every text a filter makes; growing filters also check before they build.
Result<Value> text(std::string s) {
    // This check runs once the text is built. Filters that can multiply a text's size (escape,
    // replace, join, indent) also check while building, so they stop near the limit instead of far
    // past it.
    if (s.size() > kMaxTextBytes) return too_large("text");
    return Value::string(std::move(s));
}

Result<Value> f_string(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    // A string input is returned as the same value instead of being printed into a new text.
    if (v.is_string()) return v;
    return text(v.to_string());
}

// No marking happens here: safe behaves exactly like string, including refusing any argument.
Result<Value> f_safe(const NamedCalls& calls, const Value& v, const CallArgs& args) { return f_string(calls, v, args); }

Result<Value> f_escape(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    const std::string s = v.to_string();
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // The check runs before each input byte. Since one byte can grow to five, the output stops
        // shortly after crossing the limit, and text() rejects the overshoot.
        if (out.size() > kMaxTextBytes) return too_large("text");
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return text(std::move(out));
}

Result<Value> f_tojson(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 1, {"indent"}));
    int indent = -1;
    // indent may be given positionally or as indent=. none and undefined both keep the compact
    // default of -1. Anything count_of rejects, or a negative integer, is an error.
    if (const Value* i = args.get(0, "indent"); i && !i->is_none() && !i->is_undefined()) {
        const auto n = count_of(*i);
        if (!n || i->as_i64().value_or(0) < 0) return invalid("tojson indent must be a non-negative integer");
        if (*n > kMaxTextBytes) return too_large("tojson indent");
        indent = static_cast<int>(*n);
    }
    std::string out;
    TARNWICK_TRY_VOID(v.write_json(out, indent));
    return text(std::move(out));
}

Result<Value> f_trim(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 1, {"chars"}));
    // Without a chars argument the view stays empty.
    TARNWICK_TRY(std::string_view chars, text_arg(args, 0, "chars", {}));
    const std::string owned = v.to_string();
    const auto s = v.as_str().value_or(std::string_view(owned));
    // has_chars separates an explicit string from an absent argument. trim("") strips nothing,
    // because the set is empty, while a plain trim strips white space.
    const bool has_chars = args.get(0, "chars") && args.get(0, "chars")->is_string();
    if (!has_chars) {
        const std::string_view t = trim_white_space(s);
        // A string input yields a substring of the same value. Other inputs are printed into
        // owned, and the trimmed slice is copied into a new text.
        if (v.is_string()) return ValueAccess::substring(v, t);
        return text(std::string(t));
    }
    // With an argument, every character in it is stripped from both ends.
    auto in_set = [&](char32_t cp) {
        // chars is decoded again on each call, and whole code points are compared. A multi-byte
        // character in chars therefore strips only that character, never a lone byte of it.
        for (std::size_t p = 0; p < chars.size();) {
            if (next_code_point_or_byte(chars, p) == cp) return true;
        }
        return false;
    };
    std::size_t begin = 0, end = s.size();
    // Leading side: decode the character at begin, and move begin past it only if it is in the
    // set.
    while (begin < end) {
        std::size_t p = begin;
        if (!in_set(next_code_point_or_byte(s, p))) break;
        begin = p;
    }
    // Trailing side: step back from end over continuation bytes (10xxxxxx), never below begin, to
    // find where the last character starts, then decode it from there. For "xé", end - 1 is the
    // second byte of é, and start moves back one more byte to its lead byte.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        if (!in_set(next_code_point_or_byte(s, p))) break;
        end = start;
    }
    return text(std::string(s.substr(begin, end - begin)));
}

Result<Value> f_length(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    // Undefined has length 0 instead of an error. Values without a length, such as numbers and
    // none, fail with their kind name.
    if (v.is_undefined()) return Value(0);
    if (const auto n = v.length()) return Value(static_cast<std::int64_t>(*n));
    return invalid("cannot calculate the length of a value of type " + std::string(v.kind_name()));
}

Result<Value> f_items(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    if (!v.is_map()) return invalid("items filter requires a mapping");
    std::vector<Value> pairs;
    // Each entry becomes a two-element list of key and value, in the key order map_entries gives.
    for (auto& [k, item] : v.map_entries()) pairs.push_back(Value::list({std::move(k), std::move(item)}));
    return Value::list(std::move(pairs));
}

Result<Value> f_list(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    return Value::list(std::move(items));
}

Result<Value> f_first(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    // A sequence is indexed directly instead of being iterated in full. Other values go through
    // iterate, where undefined and none give nothing, so the result is undefined.
    if (v.is_seq()) return v.seq_at(0);
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    return items.empty() ? Value() : items.front();
}

Result<Value> f_last(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    // An empty sequence gives undefined instead of indexing at -1.
    if (v.is_seq()) return v.seq_len() ? v.seq_at(v.seq_len() - 1) : Value();
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    return items.empty() ? Value() : items.back();
}

Result<Value> f_reverse(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    std::reverse(items.begin(), items.end());
    // iterate splits a text into characters, which are joined back in reverse, so "ab" gives "ba".
    // Every other input becomes a list.
    if (!v.is_string()) return Value::list(std::move(items));
    std::string out;
    for (const Value& c : items) out += *c.as_str();
    return text(std::move(out));
}

// map is a compile-time function pointer, so lower and upper each get their own loop over code
// points with a utf8proc case mapping.
template <utf8proc_int32_t (*map)(utf8proc_int32_t)>
std::string map_chars(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        append_utf8(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(next_code_point_or_byte(s, pos)))));
    }
    return out;
}

Result<Value> f_lower(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    return text(map_chars<utf8proc_tolower>(v.to_string()));
}

Result<Value> f_upper(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    return text(map_chars<utf8proc_toupper>(v.to_string()));
}

Result<Value> f_capitalize(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    const std::string s = v.to_string();
    std::size_t first = 0;
    // first ends as the byte length of the first character. Only that character is upper-cased and
    // the rest lower-cased, so "hELLO" becomes "Hello".
    if (!s.empty()) next_code_point_or_byte(s, first);
    return text(map_chars<utf8proc_toupper>(std::string_view(s).substr(0, first)) +
                map_chars<utf8proc_tolower>(std::string_view(s).substr(first)));
}

Result<Value> f_title(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    const std::string s = v.to_string();
    std::string out;
    bool word_start = true;
    for (std::size_t pos = 0; pos < s.size();) {
        const auto cp = static_cast<utf8proc_int32_t>(next_code_point_or_byte(s, pos));
        const auto category = utf8proc_category(cp);
        // Letter, mark and number categories count as word characters, while unassigned code
        // points and everything else end a word. A character after a non-word character is
        // upper-cased, so "hello-world 2x" gives "Hello-World 2x".
        const bool alnum = category <= UTF8PROC_CATEGORY_NO && category != UTF8PROC_CATEGORY_CN;
        const auto mapped = alnum ? (word_start ? utf8proc_toupper(cp) : utf8proc_tolower(cp)) : cp;
        append_utf8(out, static_cast<char32_t>(mapped));
        word_start = !alnum;
    }
    return text(std::move(out));
}

Result<Value> f_replace(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(2, 3, {"count"}));
    const std::string s = v.to_string();
    const std::string from = args[0].to_string(), to = args[1].to_string();
    std::int64_t count = -1;
    // An absent or none count means replace every match (-1). A count that is not an integer, or
    // is negative, means the same.
    if (const Value* c = args.get(2, "count"); c && !c->is_none()) count = c->as_i64().value_or(-1);
    std::string out;
    if (from.empty()) {
        // An empty pattern matches before every character and at the end.
        std::int64_t done = 0;
        std::size_t pos = 0;
        // An empty pattern inserts to before each character and once at the end, up to count
        // times. With to = "-", "ab" gives "-a-b-", and count = 2 gives "-a-b".
        while (pos <= s.size()) {
            if (count < 0 || done < count) out += to, ++done;
            if (out.size() > kMaxTextBytes) return too_large("replaced text");
            if (pos == s.size()) break;
            const std::size_t start = pos;
            next_code_point_or_byte(s, pos);
            out.append(s, start, pos - start);
        }
        return text(std::move(out));
    }
    std::size_t pos = 0;
    // Matches are found left to right without overlap, and each search resumes after the previous
    // match. A count of 0 copies the text unchanged.
    for (std::int64_t done = 0; count < 0 || done < count; ++done) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += to;
        if (out.size() > kMaxTextBytes) return too_large("replaced text");
        pos = hit + from.size();
    }
    out.append(s, pos);
    return text(std::move(out));
}

Result<Value> f_default(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 2, {"default_value", "boolean"}));
    // Without boolean only undefined is replaced. With boolean=true any falsy value is replaced as
    // well: none, 0, an empty text or an empty list. Without a fallback the result is an empty
    // text.
    const bool boolean = bool_arg(args, 1, "boolean", false);
    if (v.is_undefined() || (boolean && !v.is_true())) {
        const Value* fallback = args.get(0, "default_value");
        if (fallback) return *fallback;
        return text({});
    }
    return v;
}

Result<Value> f_join(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 2, {"d", "attribute"}));
    // The separator comes from the first argument or d=, and defaults to empty. attribute= picks a
    // path out of each item before it is printed.
    TARNWICK_TRY(std::string_view sep, text_arg(args, 0, "d", {}));
    TARNWICK_TRY(std::string_view attribute, text_arg(args, 1, "attribute", {}));
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        (attribute.empty() ? items[i] : attribute_path(items[i], attribute)).print(out);
        if (out.size() > kMaxTextBytes) return too_large("joined text");
    }
    return text(std::move(out));
}

Result<Value> f_indent(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 3, {"width", "first", "blank"}));
    std::string pad(4, ' ');
    // A string width is used as the pad itself, and an integer width as that many spaces. The
    // default pad is four spaces.
    if (const Value* w = args.get(0, "width")) {
        if (const auto s = w->as_str()) pad = std::string(*s);
        else if (const auto n = count_of(*w)) {
            if (*n > kMaxTextBytes) return too_large("indent width");
            pad = std::string(*n, ' ');
        } else {
            return invalid("indent width must be an integer or a string");
        }
    }
    const bool first = bool_arg(args, 1, "first", false);
    const bool blank = bool_arg(args, 2, "blank", false);
    const std::string s = v.to_string();
    std::vector<std::string_view> lines;
    // Splitting stops at the end of the text, so a trailing newline adds no empty last line; it is
    // put back after joining. For example "a\nb\n" gives the lines "a" and "b".
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t nl = s.find('\n', pos);
        lines.push_back(std::string_view(s).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    // The input plus one pad per line is checked against kMaxTextBytes before any output is built.
    if (s.size() > kMaxTextBytes || exceeds(lines.size(), pad.size(), kMaxTextBytes - s.size()))
        return too_large("indented text");
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back('\n');
        // The first line is padded only with first=true, and empty lines only with blank=true.
        // With the defaults, "a\n\nb" gives "a\n\n    b".
        if ((i > 0 || first) && (blank || !lines[i].empty())) out += pad;
        out += lines[i];
    }
    if (!s.empty() && s.back() == '\n') out.push_back('\n');
    return text(std::move(out));
}

// As jinja2 with Python's int(): text in the given base, else read as a float ("42.23" gives 42);
// the default for NaN and for anything else that is not a number, an error for an infinity.
Result<Value> f_int(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 2, {"default", "base"}));
    const Value* fallback = args.get(0, "default");
    const Value def = fallback ? *fallback : Value(0);
    // Integers come back as they are; default and base do not apply to them.
    if (v.is_integer()) return v;
    if (const auto b = v.as_bool()) return Value(*b ? 1 : 0);
    if (v.kind() == ValueKind::Float) {
        const double f = *v.as_f64();
        // NaN gives the default, while an infinity is an error.
        if (std::isnan(f)) return def;
        if (std::isinf(f)) return invalid("cannot convert float infinity to integer");
        return integer_part(f);
    }
    const auto s = v.as_str();
    if (!s) return def;
    // A base that is not an integer fails Python's int(), which leaves the float reading.
    const Value* base = args.get(1, "base");
    const auto chosen = base ? base->as_i64() : std::optional<std::int64_t>(10);
    if (chosen) {
        // An error from read_integer ends the filter. A text it cannot read in the base falls
        // through to the float reading, so "42.23" gives 42.
        TARNWICK_TRY(std::optional<Value> n, read_integer(*s, *chosen));
        if (n) return std::move(*n);
    }
    const auto f = read_float(*s);
    if (!f || std::isnan(*f)) return def;
    if (std::isinf(*f)) return invalid("cannot convert float infinity to integer");
    return integer_part(*f);
}

Result<Value> f_float(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 1, {"default"}));
    const Value* fallback = args.get(0, "default");
    const Value def = fallback ? *fallback : Value(0.0);
    // Numbers and booleans convert through as_f64. Text is parsed with read_float. Anything else,
    // and unreadable text, gives the default, which is 0.0 when none is passed.
    if (v.is_number() || v.as_bool()) return Value(*v.as_f64());
    if (const auto s = v.as_str()) {
        if (const auto f = read_float(*s)) return Value(*f);
    }
    return def;
}

Result<Value> f_abs(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    if (v.kind() == ValueKind::Float) return Value(std::fabs(*v.as_f64()));
    if (const auto i = v.as_i64(); i && v.is_integer()) {
        // INT64_MIN has no positive int64 counterpart, so its magnitude 9223372036854775808 is
        // built as an unsigned value.
        if (*i == INT64_MIN) return Value(static_cast<std::uint64_t>(INT64_MAX) + 1);
        return Value(*i < 0 ? -*i : *i);
    }
    // An integer that as_i64 cannot hold is above INT64_MAX, so it is already positive and comes
    // back unchanged.
    if (v.is_integer()) return v;
    return invalid("abs needs a number, not " + std::string(v.kind_name()));
}

// Rounding as Python does it, on the exact values: round(x, precision) for "common" (halves to
// even; integers stay integers) and math.ceil or math.floor of x * 10**precision, divided back,
// for the other two methods.
constexpr int kMaxDecimals = 323;         // beyond, every double is already rounded
constexpr int kMinDecimals = -308;        // below, every double rounds to zero
constexpr std::size_t kFixedChars = 700;  // a double in fixed notation with kMaxDecimals decimals

// No end pointer is taken, so strtod reads as much of the text as it can and ignores the rest.
double read_decimal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string fixed_text(double x, int decimals) {
    char buf[kFixedChars];
    // With a precision, fixed notation rounds the exact binary value as printf's %.*f would. 700
    // characters hold the 309 integer digits of the largest double, the point, 323 decimals and a
    // sign.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

Result<Value> round_integer(__int128 x, std::int64_t precision) {
    if (precision >= 0) return ops::narrow_integer(x);
    if (precision < -19) return Value(0);  // 10^20 is more than twice every 64-bit integer
    __int128 unit = 1;
    // unit is 10^-precision. The precision is at least -19 here, so unit is at most 10^19 and fits
    // in __int128.
    for (std::int64_t i = 0; i < -precision; ++i) unit *= 10;
    __int128 quotient = x / unit;
    const __int128 remainder = x % unit;
    const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
    // Half to even: twice the remainder's magnitude is compared with unit, and the quotient moves
    // away from zero when it is above. x = 25 at precision -1 has quotient 2, remainder 5 and
    // twice == unit; the quotient is even, so the result is 20. x = 35 gives 40 and x = -25 gives
    // -20.
    if (twice > unit || (twice == unit && quotient % 2 != 0)) quotient += x < 0 ? -1 : 1;
    return ops::narrow_integer(quotient * unit);
}

Result<Value> round_float(double x, std::int64_t precision) {
    // NaN, infinities and precisions above kMaxDecimals return x unchanged.
    if (!std::isfinite(x) || precision > kMaxDecimals) return Value(x);
    // 0.0 * x keeps the sign of x, so a negative input rounds to -0.0.
    if (precision < kMinDecimals) return Value(0.0 * x);
    // The rounding happens on the exact binary value. 2.675 at precision 2 is stored slightly
    // below 2.675, so the text is "2.67".
    if (precision >= 0) return Value(read_decimal(fixed_text(x, static_cast<int>(precision))));
    // Halves to even at 10^digits, on the exact integer part and whether a fraction follows it.
    const auto digits = static_cast<std::size_t>(-precision);
    // The integer part is left-padded with zeros so at least one kept digit remains. For 1250.0 at
    // precision -2, kept is "12" and dropped is "50", which equals half. There is no fraction and
    // 2 is even, so the result stays 1200. For 1250.5 the fraction pushes it to 1300.
    std::string whole = fixed_text(std::fabs(std::trunc(x)), 0);
    if (whole.size() <= digits) whole.insert(0, digits + 1 - whole.size(), '0');
    std::string kept = whole.substr(0, whole.size() - digits);
    const std::string dropped = whole.substr(kept.size());
    const std::string half = "5" + std::string(digits - 1, '0');
    const bool fraction = x != std::trunc(x);
    const int order = dropped.compare(half);
    if (order > 0 || (order == 0 && (fraction || (kept.back() - '0') % 2 != 0))) {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) kept.insert(0, "1");
        else ++kept[i - 1];
    }
    // The sign and the dropped zeros are put back. A result beyond the range of double reads back
    // as infinity and becomes an error.
    const double rounded = read_decimal((x < 0 ? "-" : "") + kept + std::string(digits, '0'));
    if (std::isinf(rounded)) return invalid("rounded value too large to represent");
    return Value(rounded);
}

Result<Value> round_toward(const Value& v, std::int64_t precision, bool up) {
    auto to_whole = [&](double f) -> Result<double> {
        if (!std::isfinite(f)) return invalid("cannot round an infinity or NaN up or down");
        return (up ? std::ceil(f) : std::floor(f)) + 0.0;  // Python's integers have no -0
    };
    const double x = *v.as_f64();
    if (precision < 0) {
        // 10**precision is a float here, and so is everything after it.
        const double scale = std::pow(10.0, static_cast<double>(precision));
        TARNWICK_TRY(double whole, to_whole(x * scale));
        if (scale == 0) return invalid("division by zero");
        return Value(whole / scale);
    }
    // Integers and booleans at a non-negative precision come back as a float of the same value.
    if (v.kind() != ValueKind::Float) return Value(x);  // an integer times 10**precision and back
    // Above 308 the factor 10**precision has no double, so the filter reports an error.
    if (precision > 308) return invalid("int too large to convert to float");
    const std::string exponent = std::to_string(precision);
    TARNWICK_TRY(double whole, to_whole(x * read_decimal("1e" + exponent)));
    // An integer divided by an integer: the exact quotient, rounded once.
    return Value(read_decimal(fixed_text(whole, 0) + "e-" + exponent));
}

Result<Value> f_round(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 2, {"precision", "method"}));
    // method comes from the second argument or method=, and defaults to "common".
    TARNWICK_TRY(std::string_view method, text_arg(args, 1, "method", "common"));
    if (method != "common" && method != "ceil" && method != "floor") {
        return invalid("round method must be common, ceil or floor");
    }
    // Booleans are accepted as numbers, as in Python.
    if (!v.is_number() && !v.as_bool()) return invalid("round needs a number, not " + std::string(v.kind_name()));
    const Value* p = args.get(0, "precision");
    // Only an explicit precision=None gives an integer. With no precision argument at all,
    // precision stays 0 and round_float returns a float. With None, 2.5 becomes the text "2" and
    // then the integer 2.
    if (p && p->is_none() && method == "common") {
        // Python's round(x) without a precision: an integer.
        if (const auto x = ops::wide_integer(v)) return ops::narrow_integer(*x);
        const double x = *v.as_f64();
        if (!std::isfinite(x)) return invalid("cannot round an infinity or NaN to an integer");
        return integer_part(read_decimal(fixed_text(x, 0)));
    }
    std::int64_t precision = 0;
    if (p) {
        const auto wide = ops::wide_integer(*p);
        if (!wide) return invalid("round precision must be an integer, not " + std::string(p->kind_name()));
        // ±1000 already lies beyond every cutoff used below: 323 and -308 for floats, -19 for
        // integers, 308 for ceil and floor. Clamping therefore changes no result; it only keeps
        // the value inside std::int64_t.
        precision = static_cast<std::int64_t>(std::clamp<__int128>(*wide, -1000, 1000));
    }
    if (method != "common") return round_toward(v, precision, method == "ceil");
    // Integer inputs stay on exact 128-bit arithmetic instead of going through a double.
    if (const auto x = ops::wide_integer(v)) return round_integer(*x, precision);
    return round_float(*v.as_f64(), precision);
}

Result<Value> f_wordcount(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 0));
    const std::string s = v.to_string();
    std::int64_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < s.size();) {
        const auto cp = static_cast<utf8proc_int32_t>(next_code_point_or_byte(s, pos));
        const auto category = utf8proc_category(cp);
        // The underscore, letters, non-spacing marks and numbers are word characters; spacing and
        // enclosing marks are not. A word is counted at each start of such a run, so "it's a"
        // counts 3.
        const bool word_char = cp == '_' || (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_NO &&
                                             category != UTF8PROC_CATEGORY_MC && category != UTF8PROC_CATEGORY_ME);
        if (word_char && !in_word) ++words;
        in_word = word_char;
    }
    return Value(words);
}

// Sorting and de-duplication compare texts without regard to case unless asked.
Value sort_key(const Value& item, std::string_view attribute, bool case_sensitive) {
    // The key is the attribute path when one is given. Unless case_sensitive is set, it is
    // case-folded so that texts compare without case.
    const Value v = attribute.empty() ? item : attribute_path(item, attribute);
    return case_sensitive ? v : case_folded(v);
}

Result<Value> f_sort(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 3, {"reverse", "case_sensitive", "attribute"}));
    const bool reverse = bool_arg(args, 0, "reverse", false);
    const bool case_sensitive = bool_arg(args, 1, "case_sensitive", false);
    TARNWICK_TRY(std::string_view attribute, text_arg(args, 2, "attribute", {}));
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    std::vector<std::pair<Value, Value>> keyed;
    // Each key is computed once per item instead of once per comparison.
    for (Value& item : items) keyed.emplace_back(sort_key(item, attribute, case_sensitive), std::move(item));
    bool incomparable = false;
    // The sort is stable, and reverse swaps the comparison instead of reversing afterwards. Items
    // with equal keys therefore keep their input order in both directions.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const auto order = Value::compare(a.first, b.first);
        // A pair without an order counts as not-less so the sort can finish. The flag then turns
        // the whole result into an error, so a partly ordered list is never returned.
        if (!order) incomparable = true;
        return order && (reverse ? *order > 0 : *order < 0);
    });
    if (incomparable) return invalid("sort cannot compare these values");
    std::vector<Value> out;
    for (auto& [k, item] : keyed) out.push_back(std::move(item));
    return Value::list(std::move(out));
}

Result<Value> f_dictsort(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 3, {"case_sensitive", "by", "reverse"}));
    if (!v.is_map()) return invalid("dictsort filter requires a mapping");
    const bool case_sensitive = bool_arg(args, 0, "case_sensitive", false);
    TARNWICK_TRY(std::string_view by, text_arg(args, 1, "by", "key"));
    const bool reverse = bool_arg(args, 2, "reverse", false);
    if (by != "key" && by != "value") return invalid("dictsort can sort by key or value");
    auto entries = v.map_entries();
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        const Value& x = by == "key" ? a.first : a.second;
        const Value& y = by == "key" ? b.first : b.second;
        // Unlike sort, pairs without an order count as equal and no error results. Keys are
        // case-folded again on every comparison.
        const auto order = Value::compare(case_sensitive ? x : case_folded(x), case_sensitive ? y : case_folded(y));
        return order && (reverse ? *order > 0 : *order < 0);
    });
    std::vector<Value> pairs;
    for (auto& [k, item] : entries) pairs.push_back(Value::list({std::move(k), std::move(item)}));
    return Value::list(std::move(pairs));
}

Result<Value> f_unique(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 2, {"case_sensitive", "attribute"}));
    const bool case_sensitive = bool_arg(args, 0, "case_sensitive", false);
    TARNWICK_TRY(std::string_view attribute, text_arg(args, 1, "attribute", {}));
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    std::vector<Value> seen, out;
    for (Value& item : items) {
        Value key = sort_key(item, attribute, case_sensitive);
        // Keys are compared with == against every key kept so far. The first occurrence wins and
        // its original item is kept, so ["A", "a", "b"] gives ["A", "b"].
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        out.push_back(std::move(item));
    }
    return Value::list(std::move(out));
}

Result<Value> extreme(const Value& v, const CallArgs& args, bool want_max) {
    TARNWICK_TRY_VOID(args.check(0, 2, {"case_sensitive", "attribute"}));
    const bool case_sensitive = bool_arg(args, 0, "case_sensitive", false);
    TARNWICK_TRY(std::string_view attribute, text_arg(args, 1, "attribute", {}));
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    // An empty iterable gives undefined.
    if (items.empty()) return Value();
    std::size_t best = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto order = Value::compare(sort_key(items[i], attribute, case_sensitive),
                                          sort_key(items[best], attribute, case_sensitive));
        if (!order) return invalid("cannot compare these values");
        // The comparison is strict, so among equal extremes the first one stays.
        if (want_max ? *order > 0 : *order < 0) best = i;
    }
    return items[best];
}

Result<Value> f_max(const NamedCalls&, const Value& v, const CallArgs& args) { return extreme(v, args, true); }
Result<Value> f_min(const NamedCalls&, const Value& v, const CallArgs& args) { return extreme(v, args, false); }

Result<Value> f_sum(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(0, 2, {"attribute", "start"}));
    TARNWICK_TRY(std::string_view attribute, text_arg(args, 0, "attribute", {}));
    const Value* start = args.get(1, "start");
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    Value total = start ? *start : Value(0);
    for (const Value& item : items) {
        const Value term = attribute.empty() ? item : attribute_path(item, attribute);
        // Each step goes through ops::binary's Add. The first item it cannot add to the running
        // total ends the sum with that error.
        TARNWICK_TRY(total, ops::binary(ops::BinaryOp::Add, total, term));
    }
    return total;
}

Result<Value> f_attr(const NamedCalls&, const Value& v, const CallArgs& args) {
    TARNWICK_TRY_VOID(args.check(1, 1));
    const auto name = args[0].as_str();
    if (!name) return invalid("attr takes a string");
    return v.get_attr(*name);
}

Result<Value> f_map(const NamedCalls& calls, const Value& v, const CallArgs& args) {
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    std::vector<Value> out;
    out.reserve(items.size());
    // With attribute=, only the attribute and default keywords are allowed. default replaces only
    // undefined results.
    if (const Value* attribute = args.kwarg("attribute")) {
        TARNWICK_TRY_VOID(args.check(0, 0, {"attribute", "default"}));
        const auto path = attribute->as_str();
        if (!path) return invalid("map attribute must be a string");
        const Value* fallback = args.kwarg("default");
        for (const Value& item : items) {
            Value mapped = attribute_path(item, *path);
            out.push_back(mapped.is_undefined() && fallback ? *fallback : std::move(mapped));
        }
        return Value::list(std::move(out));
    }
    if (args.size() == 0) return Error(ErrorKind::MissingArgument, "map needs a filter name or attribute=");
    const auto filter = args[0].as_str();
    if (!filter) return invalid("map filter name must be a string");
    // Otherwise the first positional argument names the filter. The remaining positional arguments
    // and all keyword arguments go to it for each item, so map('round', 1) calls round with
    // precision 1.
    const CallArgs rest(&args[0] + 1, args.size() - 1, args.kwarg_count() ? &args.kwarg_at(0) : nullptr,
                        args.kwarg_count());
    for (const Value& item : items) {
        TARNWICK_TRY(Value mapped, calls.filter(*filter, item, rest));
        out.push_back(std::move(mapped));
    }
    return Value::list(std::move(out));
}

// select/reject (test on the item) and selectattr/rejectattr (test on an attribute of it).
Result<Value> filter_items(const NamedCalls& calls, const Value& v, const CallArgs& args, bool by_attribute,
                           bool keep) {
    TARNWICK_TRY(std::vector<Value> items, v.iterate());
    // next walks the positional arguments: the attribute name for the attr variants, then the test
    // name, then the test's own arguments.
    std::size_t next = 0;
    std::string_view attribute;
    if (by_attribute) {
        if (args.size() == 0) return Error(ErrorKind::MissingArgument, "an attribute name is needed");
        const auto a = args[0].as_str();
        if (!a) return invalid("attribute name must be a string");
        attribute = *a;
        next = 1;
    }
    std::string_view test;
    if (args.size() > next) {
        const auto t = args[next].as_str();
        if (!t) return invalid("test name must be a string");
        test = *t;
        ++next;
    }
    // When nothing is left, the test gets no arguments: a null pointer with a count of 0.
    const CallArgs test_args(args.size() > next ? &args[next] : nullptr, args.size() - std::min(next, args.size()));
    std::vector<Value> out;
    for (Value& item : items) {
        const Value subject = by_attribute ? attribute_path(item, attribute) : item;
        bool passed;
        if (test.empty()) {
            // Without a test name, an item passes by truthiness.
            passed = subject.is_true();
        } else {
            TARNWICK_TRY(passed, calls.test(test, subject, test_args));
        }
        // keep is true for select and selectattr, which keep passing items, and false for reject
        // and rejectattr, which keep failing ones.
        if (passed == keep) out.push_back(std::move(item));
    }
    return Value::list(std::move(out));
}

Result<Value> f_select(const NamedCalls& e, const Value& v, const CallArgs& a) {
    return filter_items(e, v, a, false, true);
}
Result<Value> f_reject(const NamedCalls& e, const Value& v, const CallArgs& a) {
    return filter_items(e, v, a, false, false);
}
Result<Value> f_selectattr(const NamedCalls& e, const Value& v, const CallArgs& a) {
    return filter_items(e, v, a, true, true);
}
Result<Value> f_rejectattr(const NamedCalls& e, const Value& v, const CallArgs& a) {
    return filter_items(e, v, a, true, false);
}

// Entries must stay sorted by name for the binary search; the static_assert fails the build
// otherwise. count, d and e are aliases of length, default and escape.
constexpr std::array<std::pair<std::string_view, FilterFn>, 39> kFilters{{
    {"abs", f_abs},           {"attr", f_attr},       {"capitalize", f_capitalize},
    {"count", f_length},      {"d", f_default},       {"default", f_default},
    {"dictsort", f_dictsort}, {"e", f_escape},        {"escape", f_escape},
    {"first", f_first},       {"float", f_float},     {"indent", f_indent},
    {"int", f_int},           {"items", f_items},     {"join", f_join},
    {"last", f_last},         {"length", f_length},   {"list", f_list},
    {"lower", f_lower},       {"map", f_map},         {"max", f_max},
    {"min", f_min},           {"reject", f_reject},   {"rejectattr", f_rejectattr},
    {"replace", f_replace},   {"reverse", f_reverse}, {"round", f_round},
    {"safe", f_safe},         {"select", f_select},   {"selectattr", f_selectattr},
    {"sort", f_sort},         {"string", f_string},   {"sum", f_sum},
    {"title", f_title},       {"tojson", f_tojson},   {"trim", f_trim},
    {"unique", f_unique},     {"upper", f_upper},     {"wordcount", f_wordcount},
}};
static_assert(std::is_sorted(kFilters.begin(), kFilters.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

}  // namespace

FilterFn find_filter(std::string_view name) {
    // Binary search over the sorted table. A name that is not there gives nullptr.
    const auto it = std::lower_bound(kFilters.begin(), kFilters.end(), name,
                                     [](const auto& entry, std::string_view n) { return entry.first < n; });
    return it != kFilters.end() && it->first == name ? it->second : nullptr;
}

}  // namespace tarnwick::jinja::builtins
