// The engine against Python's jinja2 on the same templates and contexts, the real Qwen3 chat
// template included. support/jinja2_oracle.py documents the normalisation of the oracle's output.

#include <tarnwick/jinja/environment.hpp>

#include "jinja2_oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace tarnwick::jinja {
namespace {

using nlohmann::json;

using Case = oracle::OracleCase;
using oracle::render_with_jinja2;

// The Python string and dict methods the templates below call, as a method callback.
Result<Value> python_methods(const Value& receiver, std::string_view method, const CallArgs& args) {
    // Returns argument i as text only when it exists and is a string; otherwise nullopt, so a
    // method given too few or non-text arguments falls through to the UnknownMethod error at the
    // end.
    auto text = [&](std::size_t i) -> std::optional<std::string_view> {
        return i < args.size() ? args[i].as_str() : std::nullopt;
    };
    // Only string receivers reach the string methods; a string with any other method name falls
    // through to the error below.
    if (const auto s = receiver.as_str()) {
        if (method == "startswith" && text(0)) return Value(s->starts_with(*text(0)));
        if (method == "endswith" && text(0)) return Value(s->ends_with(*text(0)));
        // An empty separator is left out because find of an empty needle returns `from` itself, so
        // `from` would never advance and the loop would not end; split with no argument is not
        // handled here and ends in the error.
        if (method == "split" && text(0) && !text(0)->empty()) {
            std::vector<Value> parts;
            std::size_t from = 0;
            while (true) {
                // Trace for "a,b," split on ",": hit 1 gives "a" and from 2; hit 3 gives "b" and
                // from 4; npos gives substr(4, npos), the empty rest. That yields ["a", "b", ""],
                // keeping the trailing empty piece as Python does.
                const std::size_t hit = s->find(*text(0), from);
                parts.push_back(
                    Value::string(std::string(s->substr(from, hit == std::string_view::npos ? hit : hit - from))));
                if (hit == std::string_view::npos) break;
                from = hit + text(0)->size();
            }
            return Value::list(std::move(parts));
        }
        if (method == "strip" || method == "lstrip" || method == "rstrip") {
            // With no argument the set is ASCII whitespace; with one, each of its characters is
            // stripped, so "xxhiyx".strip("xy") gives "hi".
            const std::string_view set = text(0).value_or(" \t\n\r\v\f");
            std::size_t begin = 0, end = s->size();
            // lstrip skips the trailing loop and rstrip the leading one; `end > begin` keeps a
            // string made only of stripped characters from crossing, so "   " ends with begin 3,
            // end 3 and gives "".
            if (method != "rstrip")
                while (begin < end && set.find((*s)[begin]) != std::string_view::npos) ++begin;
            if (method != "lstrip")
                while (end > begin && set.find((*s)[end - 1]) != std::string_view::npos) --end;
            return Value::string(std::string(s->substr(begin, end - begin)));
        }
        if (method == "upper" || method == "lower") {
            std::string out(*s);
            for (char& c : out)
                c = method == "upper" ? static_cast<char>(std::toupper(c)) : static_cast<char>(std::tolower(c));
            return Value::string(std::move(out));
        }
    }
    // items gives a list of two-element [key, value] lists in the order map_entries yields them,
    // which `for k, v in m.items()` unpacks.
    if (receiver.is_map() && method == "items") {
        std::vector<Value> pairs;
        for (auto& [k, v] : receiver.map_entries()) pairs.push_back(Value::list({k, v}));
        return Value::list(std::move(pairs));
    }
    // Any other receiver or method, including a known method with unusable arguments, reports
    // UnknownMethod with the receiver's kind name.
    return Error(ErrorKind::UnknownMethod,
                 std::string(receiver.kind_name()) + " has no method named " + std::string(method));
}

// Each case gets a fresh Environment, so nothing carries over between cases; the name "t" is what
// appears as "(in t:1)" in the overflow message the number checks expect.
Result<std::string> render_here(const Case& c) {
    Environment env;
    env.set_unknown_method_callback(python_methods);
    TARNWICK_TRY_VOID(env.add_template("t", c.template_source));
    TARNWICK_TRY(Template t, env.get_template("t"));
    Context context;
    // The context values are borrowed from this json, which stays alive until the render below has
    // returned.
    auto values = std::make_shared<const json>(c.context);
    for (const auto& [name, value] : values->items()) context.set(name, Value::borrow_json(value));
    return t.render(context);
}

// Whether a decimal integer is within what the engine holds: signed or unsigned 64 bits.
bool fits_64_bits(const std::string& digits) {
    // Digit strings of equal length compare lexically in numeric order, so only the 19-digit case
    // needs the string test: "-9223372036854775808" fits, "-9223372036854775809" does not.
    if (digits.starts_with('-')) {
        const std::string magnitude = digits.substr(1);
        return magnitude.size() < 19 || (magnitude.size() == 19 && magnitude <= "9223372036854775808");
    }
    // Non-negative text is held up to the unsigned bound, e.g. "18446744073709551615" fits and
    // "18446744073709551616" does not.
    return digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615");
}

// Python's text of a float in the engine's form: `1e+23` as `100000000000000000000000.0`,
// `1.5e-07` as `0.00000015`; the digits stay the shortest that read back.
std::string without_exponent(const std::string& python) {
    // The caller passes only text containing 'e'; mantissa is what precedes it and stoi reads the
    // signed exponent, so "+23" gives 23.
    const std::size_t e = python.find('e');
    std::string mantissa = python.substr(0, e);
    const int exponent = std::stoi(python.substr(e + 1));
    const bool negative = mantissa.starts_with('-');
    if (negative) mantissa.erase(0, 1);
    std::size_t point = mantissa.find('.');
    if (point == std::string::npos) point = mantissa.size();
    // digits is the mantissa with its point removed and point the count of digits before it: "1.5"
    // gives "15" with point 1.
    std::string digits = mantissa.substr(0, point) + (point < mantissa.size() ? mantissa.substr(point + 1) : "");
    long shifted = static_cast<long>(point) + exponent;  // digits before the point
    // A value below 1 gets leading zeros so one zero stays before the point: "1.5e-07" has shifted
    // 1 - 7 = -6, so 7 zeros make "000000015" and shifted becomes 1.
    if (shifted <= 0) {
        digits.insert(0, static_cast<std::size_t>(1 - shifted), '0');
        shifted = 1;
    }
    // Padding one digit past the point guarantees a fractional part: "1e+23" has digits "1" and
    // shifted 24, so 24 zeros are appended and the split gives a 1, 23 zeros, then ".0".
    if (static_cast<long>(digits.size()) <= shifted)
        digits.append(static_cast<std::size_t>(shifted) - digits.size() + 1, '0');
    std::string plain =
        digits.substr(0, static_cast<std::size_t>(shifted)) + "." + digits.substr(static_cast<std::size_t>(shifted));
    while (plain.ends_with('0') && !plain.ends_with(".0")) plain.pop_back();
    return (negative ? "-" : "") + plain;
}

// Python's output where the engine's numbers hold less: integers past 64 bits make the engine
// fail with its overflow error, complex results (negative bases to fractional powers) with an
// error of their own, and floats print without an exponent.
void expect_same_numbers_as_jinja2(const std::vector<Case>& cases) {
    // The oracle renders all cases in one batch and returns one result per case; a size mismatch
    // means it never ran, so the test stops rather than index past the results.
    const std::vector<json> expected = render_with_jinja2(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "the jinja2 oracle did not run";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // shown pairs the template with its context, since many cases here share one template text
        // and differ only in operands.
        const std::string shown = c.template_source + " with " + c.context.dump();
        auto ours = render_here(c);
        // Only failure itself is compared, not the message; the streamed `*ours` is evaluated only
        // when the expectation fails, i.e. when ours holds a value.
        if (expected[i].contains("error")) {
            EXPECT_FALSE(ours.ok()) << shown << "\njinja2 failed with " << expected[i]["error"] << "\nbut we rendered "
                                    << *ours;
            continue;
        }
        const std::string theirs = expected[i]["output"].get<std::string>();
        // Python prints a complex number in parentheses ending in "j)", e.g. a negative base to a
        // fractional power; the engine has no such value and must fail instead.
        if (theirs.ends_with("j)")) {
            EXPECT_FALSE(ours.ok()) << shown << "\njinja2 gave the complex " << theirs;
            continue;
        }
        // whole means only digits and minus signs; such text past 64 bits must produce exactly the
        // overflow error, while a successful render is shown as its text so the mismatch reads
        // clearly.
        const bool whole = !theirs.empty() && theirs.find_first_not_of("-0123456789") == std::string::npos;
        if (whole && !fits_64_bits(theirs)) {
            EXPECT_EQ(ours ? *ours : ours.error().to_string(), "invalid operation: integer overflow (in t:1)")
                << shown << "\njinja2 gave " << theirs;
            continue;
        }
        if (!ours) {
            ADD_FAILURE() << shown << "\njinja2 gave " << theirs << "\nbut we failed with " << ours.error().to_string();
            continue;
        }
        // Text with an 'e' made only of number characters, such as "1e+23" or "-1.5e-07", is
        // compared after rewriting without the exponent; any other output is compared verbatim.
        const bool exponent_form =
            theirs.find('e') != std::string::npos && theirs.find_first_not_of("-+.e0123456789") == std::string::npos;
        EXPECT_EQ(*ours, exponent_form ? without_exponent(theirs) : theirs) << shown;
    }
}

// The same protocol as above but with exact text comparison and no number rewriting, for templates
// whose output is not a bare number.
void expect_same_as_jinja2(const std::vector<Case>& cases) {
    const std::vector<json> expected = render_with_jinja2(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "the jinja2 oracle did not run";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto ours = render_here(cases[i]);
        if (expected[i].contains("error")) {
            EXPECT_FALSE(ours.ok()) << cases[i].template_source << "\njinja2 failed with " << expected[i]["error"]
                                    << "\nbut we rendered: " << *ours;
            continue;
        }
        // jinja2 rendered but the engine failed: reported with the engine's error text.
        if (!ours) {
            ADD_FAILURE() << cases[i].template_source << "\n" << ours.error().to_string();
            continue;
        }
        EXPECT_EQ(*ours, expected[i]["output"].get<std::string>()) << cases[i].template_source;
    }
}

TEST(AgainstJinja2, SmallTemplates) {
    // The three people differ on purpose: the second has a lower-case name and empty tags, and
    // only the third has an admin flag and no tags.
    const json people = json::array({{{"name", "Ann"}, {"age", 31}, {"tags", {"a", "b"}}},
                                     {{"name", "bob"}, {"age", 25}, {"tags", json::array()}},
                                     {{"name", "Cy"}, {"age", 40}, {"admin", true}}});
    const json ctx = {{"people", people},
                      {"s", "  Hello, World  "},
                      {"n", 7},
                      {"xs", {3, 1, 2}},
                      {"m", {{"b", 2}, {"a", 1}, {"c", {{"d", "<&>'"}}}}},
                      {"f", 2.5},
                      {"u", "é ü"}};
    // The last three templates fail in jinja2 (an attribute of an undefined name, an integer plus
    // a string, a for with no target), so they check that the engine fails too.
    const std::vector<std::string> templates = {
        "{{ s }}|{{ s|trim }}|{{ s|upper }}|{{ s|lower }}|{{ s|length }}",
        "{{ n + 1 }} {{ n - 10 }} {{ n * 3 }} {{ n // 2 }} {{ n % 4 }} {{ n / 2 }} {{ n ** 2 }} {{ -n }}",
        "{{ f }} {{ f * 2 }} {{ 1.5 + 1 }} {{ 10 / 4 }} {{ 0.1 + 0.2 }}",
        "{% for p in people %}{{ loop.index }}/{{ loop.length }}:{{ p.name }}{% if not loop.last %}, {% endif %}{% endfor %}",
        "{% for p in people if p.age > 26 %}{{ p.name }}{{ loop.revindex }}{% else %}-{% endfor %}",
        "{% for x in xs %}{{ loop.previtem is defined }}{{ loop.nextitem|default('E') }}{{ loop.first }}{% endfor %}",
        "{{ people|map(attribute='name')|join(', ') }}|{{ people|selectattr('admin')|map(attribute='name')|first }}",
        "{{ people|rejectattr('age', 'lt', 30)|map(attribute='name')|list|length }}",
        "{{ xs|sort|join }} {{ xs|sort(reverse=true)|join }} {{ xs|first }} {{ xs|last }} {{ xs|max }} {{ xs|min }}",
        "{{ xs|sum }} {{ xs|length }} {{ xs|reverse|join('-') }} {{ (xs + [9])|join }}",
        "{{ m|tojson }}|{{ people[0]|tojson }}|{{ u|tojson }}|{{ [1, 'two', none, true]|tojson }}",
        "{{ m|dictsort|first|first }} {% for k, v in m|dictsort %}{{ k }}{% endfor %}",
        "{% set ns = namespace(total=0) %}{% for p in people %}{% set ns.total = ns.total + p.age %}{% endfor %}{{ ns.total }}",
        "{% set x = 'outer' %}{% for i in xs %}{% set x = i %}{% endfor %}{{ x }}",
        "{% macro tag(name, body='-', cls=none) %}<{{ name }}{% if cls %} class={{ cls }}{% endif %}>{{ body }}</{{ name }}>"
        "{% endmacro %}{{ tag('b') }}{{ tag('i', 'x', cls='c') }}{{ tag('p', body=tag('b', 'in')) }}",
        "{{ xs[::-1]|join }} {{ xs[1:]|join }} {{ xs[-1] }} {{ s[2:7] }} {{ s[::-2] }} {{ u[-1] }}",
        "{{ 'World' in s }} {{ 'zz' not in s }} {{ 'a' in m }} {{ 3 in xs }} {{ 'x' in people[0].tags }}",
        "{{ s ~ n ~ f }} {{ 'a' + 'b' }} {{ 'ab' * 2 }}",
        "{{ 'yes' if n > 5 else 'no' }} {{ 'yes' if n > 50 else 'no' }} [{{ 'x' if false }}]",
        "{{ n is odd }} {{ n is even }} {{ n is divisibleby 7 }} {{ s is string }} {{ xs is iterable }} {{ m is mapping }}",
        "{{ missing is defined }} {{ missing is undefined }} [{{ missing }}] {{ missing|default('dflt') }} {{ none is none }}",
        "{{ n is number }} {{ f is float }} {{ n is integer }} {{ true is true }} {{ 1 is true }} {{ false is false }}",
        "{{ s.strip() }}|{{ s.lstrip() }}|{{ s.rstrip() }}|{{ s.split(',')|length }}|{{ s.startswith('  H') }}",
        "{% if m.b > m.a and not m.z %}ok{% elif m.a %}mid{% else %}no{% endif %}",
        "{{ 'a\nb\n\nc'|indent(2) }}|{{ 'x\ny'|indent(first=true) }}|{{ 'hello world'|capitalize }}|{{ 'a b'|title }}",
        "{{ '3'|int + 4 }} {{ 'x'|int }} {{ 3.7|int }} {{ '1.5'|float }} {{ -3|abs }} {{ 'a-b-c'|replace('-', '+') }}",
        "{{ 'one two  three'|wordcount }} {{ ['a', 'b', 'a']|unique|join }} {{ 'abc'|list|join(',') }}",
        "  {%- if true -%}  trimmed  {%- endif -%}  |{{- ' x ' -}}|  {# gone #}  end\n",
        "a\n{% for i in xs %}\n{{ i }}\n{% endfor %}\nb\n",
        "{% set greeting %}Hi {{ people[1].name|capitalize }}{% endset %}{{ greeting }}!",
        "{% for k, v in m.items() %}{{ k }}={{ v is mapping }};{% endfor %}",
        "{{ range(3)|list|length }} {% for i in range(1, 10, 3) %}{{ i }}{% endfor %}",
        "{{ people[0]['name'] }} {{ people[0].tags[1] }} {{ people.0.name }} {{ m['c']['d'] }}",
        "{{ {'k': 'v'}.k }} {{ {'a': 1}|length }} {{ [[1, 2], [3]]|map('length')|join }}",
        "{% raw %}{{ literal }}{% endraw %}",
        "{{ missing.attr }}",
        "{{ n + 'x' }}",
        "{% for %}",
    };
    std::vector<Case> cases;
    // Every template renders against the same context.
    for (const auto& t : templates) cases.push_back({t, ctx});
    expect_same_as_jinja2(cases);
}

// Every arithmetic operator on every pair of a table of signs, zero, large and float operands, and
// the unary ones on each. Where Python goes beyond what the engine's numbers hold, the engine fails
// instead: integers past 64 bits, and complex results of a negative base to a fractional power.
TEST(AgainstJinja2, Arithmetic) {
    // Operands are booleans and floats alongside signed and unsigned 64-bit bounds and signed
    // zeros; all 24 meet each other under every operator except `**`.
    const json operands = json::parse(R"([0, 1, -1, 2, -2, 3, 7, -7, 64, 9223372036854775807, -9223372036854775808,
        18446744073709551615, 4294967296, 0.0, -0.0, 0.1, 0.5, -2.5, 7.5, 3.0, 1e15, -1e-3, true, false])");
    // Python would take its time over a huge power of a big integer.
    const json exponents = json::parse("[0, 1, 2, 3, 63, 64, 65, -1, -2, 0.0, 0.5, -0.5, 2.5, 1100, true, false]");
    std::vector<Case> cases;
    // Six operators take all 24 × 24 operand pairs (576 each) and `**` takes 24 × 16 with the
    // exponents table, giving 3840 binary cases; the unary cases and one literal case make 3889.
    for (const char* op : {"+", "-", "*", "/", "//", "%", "**"}) {
        for (const json& a : operands) {
            for (const json& b : std::string_view(op) == "**" ? exponents : operands) {
                // Operands come from the context, so every case shares the template text and only
                // the values change.
                cases.push_back({std::string("{{ a ") + op + " b }}", {{"a", a}, {"b", b}}});
            }
        }
    }
    for (const json& a : operands) {
        cases.push_back({"{{ -a }}", {{"a", a}}});
        cases.push_back({"{{ +a }}", {{"a", a}}});
    }
    // The one case with literal operands; the parentheses make each base negative before the
    // power.
    cases.push_back({"{{ (-1) ** 3 }} {{ (-2) ** 3 }} {{ (-1) ** 0 }} {{ 1 ** 100 }} {{ 0 ** 0 }}", json::object()});

    expect_same_numbers_as_jinja2(cases);
}

// The number filters and tests on texts, integers at and past the 64-bit bounds, and floats from
// the smallest to the largest; the operands come from the context so that nothing is folded.
TEST(AgainstJinja2, NumberFiltersAndTests) {
    // Texts probe parsing: underscores in valid and invalid places, base prefixes, surrounding
    // whitespace, signs, nan and infinities, values at and past 64 bits, and text that is no
    // number.
    const json texts = json::parse(R"(["42", " 12\n", "+7", "-0", "1_000", "1__0", "_1", "1_", "0x10", "0b11", "0o17",
        "1e19", "9.3e18", "-9.3e18", "1e20", "99999999999999999999", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "42.23", "-42.9", "nan", "-inf", "Infinity", "1e400", "-1e-400",
        "abc", "", "1e", ".5", "5.", "1._5", "1e1_0", "1_000.5", "0x_1f", "z", "010", "0_0", "1.5e3_0"])");
    const json numbers = json::parse(R"([0, 7, -7, 15, -25, 9223372036854775807, -9223372036854775808,
        18446744073709551615, 9223372036854775808, 1e19, 9.3e18, -9.3e18, 1.8446744073709552e19, -9.223372036854775808e18,
        1e300, 5e-324, 2.5, 3.5, -0.4, -0.5, 2.675, 1.005, 123.456, -123.456, 3.0, 4.5, true, false, null])");
    std::vector<Case> cases;
    // One number per case, so that a result past 64 bits is the only thing a case shows.
    auto each = [&](const json& values, std::initializer_list<std::string> expressions) {
        for (const json& x : values) {
            for (const std::string& e : expressions) cases.push_back({"{{ " + e + " }}", {{"x", x}}});
        }
    };
    // Bases include the automatic base 0, the invalid base 1 and none, each applied to every text.
    each(texts, {"x|int", "x|int(-1, 16)", "x|int(base=0)", "x|int(base=2)", "x|int(base=36)", "x|int(base=1)",
                 "x|int(base=none)", "x|float", "x|float(-1.5)"});
    each(numbers, {"x|int", "x|float", "x|round", "x|round(none)", "x is odd", "x is even", "x is divisibleby 5",
                   "x is divisibleby 3.0", "x is divisibleby 0", "x is divisibleby 18446744073709551615",
                   "x is divisibleby -2"});
    // Three methods × nine precisions over the 29 numbers give 783 cases, precisions ranging past
    // the digits a double holds in both directions.
    for (const char* method : {"common", "ceil", "floor"}) {
        for (const char* precision : {"0", "1", "2", "10", "-1", "-2", "-20", "400", "-400"}) {
            each(numbers, {std::string("x|round(") + precision + ", '" + method + "')"});
        }
    }
    // Each text is checked with both tests; the set includes empty and digit-only text, mixed case
    // and non-ASCII letters.
    for (const char* t : {"", "42", "é", "É", "ABC", "abc", "aB", "A1", "a1", "ǅ", "ß", "ª", "Ⓐ", "ⓐ", "Σς", "ǈa"}) {
        cases.push_back({"{{ x is upper }} {{ x is lower }}", {{"x", t}}});
    }
    // The tests applied to non-string operands, with an empty context.
    cases.push_back({"{{ 42 is lower }} {{ none is upper }} {{ true is lower }} {{ ['a'] is lower }}", json::object()});
    // Bounds at the signed and unsigned limits, a descending step, a step that yields nothing and
    // single-argument forms, each listed in full.
    for (const char* bounds :
         {"7, 63, 9223372036854775807", "9223372036854775806, 9223372036854775807",
          "-9223372036854775807, -9223372036854775808, -5", "0, 18446744073709551615, 9223372036854775807",
          "18446744073709551615, 0, -9223372036854775807", "5, 0, -2", "0, 10, -1", "-3", "4"}) {
        cases.push_back({std::string("{{ range(") + bounds + ")|list }}", json::object()});
    }
    expect_same_numbers_as_jinja2(cases);
}

// Syntax where jinja2's reading is easy to miss: chained comparisons, `~` among the arithmetic
// operators, loop control in a loop's else, raw blocks and the `+%}` modifier.
TEST(AgainstJinja2, SyntaxCorners) {
    // e is an empty list so that loops over it always take their else branch.
    const json ctx = {{"x", 20}, {"y", 5}, {"xs", {1, 2, 3}}, {"e", json::array()}};
    const std::vector<std::string> templates = {
        "{{ 3 > 2 > 1 }} {{ 2 == 2 == 1 }} {{ 1 < 2 < 3 }} {{ 1 < 3 > 2 }} {{ 1 == 1 != 2 }} {{ 3 >= 3 <= 4 < 2 }}",
        "{% if 0 < x < 10 %}in{% else %}out{% endif %} {% if 0 < y < 10 %}in{% else %}out{% endif %}",
        "{{ 1 < 2 < 'a' }} {{ 2 < 1 < 'a' }}",
        "{{ 'a' in 'abc' in 'xabcx' }} {{ 1 in xs not in e }} {{ 0 < y in xs }} {{ not 1 < 2 < 3 }}",
        "{{ 1 < 2 == true }} {{ (1 < 2) < 3 }} {{ 1 + 1 < 3 - 0 < 4 }} {{ 1 < 2 < 3 and 3 > 2 > 1 }}",
        "{{ 1 + 2 ~ 3 }}",
        "{{ 1 ~ 2 + 3 }}",
        "{{ 2 * 3 ~ 4 }} {{ 'a' ~ 1 - 3 ~ 'b' }} {{ 2 ** 3 ~ 1 }} {{ 7 // 2 ~ 7 % 2 }}",
        "{% for o in xs %}{% for i in e %}{% else %}{% if o == 2 %}{% continue %}{% endif %}{{ o }}{% endfor %}{% endfor %}",
        "{% for o in xs %}{{ o }}{% for i in e %}{% else %}{% break %}{% endfor %}{{ o }}{% endfor %}|",
        "{% for o in xs %}{% for i in xs if i > o %}{{ i }}{% else %}{% break %}{% endfor %};{% endfor %}",
        "{% for i in e %}{% else %}{% break %}{% endfor %}",
        "{% raw %}{% endraw{% endraw %}",
        "{% raw %}a{% endraw x %}b{%- endraw -%} c",
        "{% raw %}{% endraw +%}|{% raw -%}  x  {%+ endraw %}|",
        "a\n{% if true +%}\nb\n{%+ endif +%}\nc {%- if true +%} d {%+ endif -%} e",
        "{% set v = 1 +%}{{ v }} {# note +#}\n{% for i in xs +%}{{ i }}{%+ endfor %}",
    };
    std::vector<Case> cases;
    // All templates share the context above.
    for (const auto& t : templates) cases.push_back({t, ctx});
    expect_same_as_jinja2(cases);
}

TEST(AgainstJinja2, Qwen3ChatTemplate) {
    // The template text comes from a file the oracle support reads; without it the test stops at
    // the assertion rather than render nothing.
    const auto template_text = oracle::qwen3_chat_template();
    ASSERT_TRUE(template_text) << "the Qwen3 tokenizer_config.json is missing; run scripts/setup";
    const std::string& source = *template_text;

    // The first tool's description holds quotes, an ampersand and angle brackets to exercise
    // escaping in the output; the second tool has only a name.
    const json tools =
        json::array({{{"type", "function"},
                      {"function",
                       {{"name", "get_weather"},
                        {"description", "Weather for a city, in \"C\" & <F>'"},
                        {"parameters",
                         {{"type", "object"},
                          {"required", {"city"}},
                          {"properties", {{"city", {{"type", "string"}}}, {"days", {{"type", "integer"}}}}}}}}}},
                     {{"type", "function"}, {"function", {{"name", "now"}}}}});
    // The call's arguments are an object, not a JSON string, and include non-ASCII text.
    const json call = {{"id", "c1"},
                       {"type", "function"},
                       {"function", {{"name", "get_weather"}, {"arguments", {{"city", "Zürich"}, {"days", 2}}}}}};
    // The conversation covers an assistant turn with an inline think block and a tool call, two
    // consecutive tool results, reasoning given as a separate field, and a closing exchange.
    const json conversation = json::array({
        {{"role", "system"}, {"content", "You are helpful."}},
        {{"role", "user"}, {"content", "Weather?"}},
        {{"role", "assistant"}, {"content", "<think>\nneed tool\n</think>\n\nChecking."}, {"tool_calls", {call}}},
        {{"role", "tool"}, {"content", "{\"temp\": 3}"}},
        {{"role", "tool"}, {"content", "second"}},
        {{"role", "assistant"}, {"content", "It is 3 degrees."}, {"reasoning_content", "\nThe tool said 3.\n"}},
        {{"role", "user"}, {"content", "Thanks"}},
        {{"role", "assistant"}, {"content", "Welcome"}},
    });
    const json short_chat = json::array({{{"role", "user"}, {"content", "Hi"}}});
    std::vector<Case> cases;
    // Thinking on or off, with or without tools: four renders of the full conversation.
    for (bool thinking : {false, true}) {
        for (bool with_tools : {false, true}) {
            json ctx = {{"messages", conversation}, {"add_generation_prompt", true}, {"enable_thinking", thinking}};
            if (with_tools) ctx["tools"] = tools;
            cases.push_back({source, ctx});
        }
    }
    // A single user message with no generation prompt and no enable_thinking key at all.
    cases.push_back({source, {{"messages", short_chat}, {"add_generation_prompt", false}}});
    // An empty tools list next to a generation prompt.
    cases.push_back({source, {{"messages", short_chat}, {"tools", json::array()}, {"add_generation_prompt", true}}});
    expect_same_as_jinja2(cases);
}

}  // namespace
}  // namespace tarnwick::jinja
