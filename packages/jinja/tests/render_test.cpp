// Rendering behaviour of the engine: printing, white-space control, scopes, filters, tests and
// errors, each case a template with a JSON context and the exact expected output.

#include <tarnwick/jinja/environment.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::jinja {
namespace {

using nlohmann::json;

// Builds the render context from a JSON object: each top-level key becomes a variable named by
// that key, and nested arrays and objects stay inside that one value. A case with no data adds no
// variables, so every name the template uses is undefined unless the template sets it.
Context context_of(const json& values) {
    Context context;
    for (const auto& [name, value] : values.items()) {
        // Each variable gets a shared pointer to its own const copy of the key's JSON, so the
        // Value is built from that copy rather than from `values`, which is only borrowed for the
        // duration of this call.
        context.set(name, Value::from_json(std::make_shared<const json>(value)));
    }
    return context;
}

// Compiles `source` under the name "t" in a fresh Environment, fetches it back and renders it with
// `values`. The first step that fails becomes the result, so one call covers both compile and
// render errors. A new Environment per call keeps registrations and templates from leaking between
// cases, and the name "t" is what appears as "(in t:N)" in every expected error text.
Result<std::string> render(const std::string& source, const json& values = json::object()) {
    Environment env;
    // A compile error returns here, before anything renders; the Syntax cases below get their
    // errors this way, still as a failed Result of render.
    TARNWICK_TRY_VOID(env.add_template("t", source));
    // On success the fetched template is bound to `t`; a lookup failure is returned unchanged
    // instead.
    TARNWICK_TRY(Template t, env.get_template("t"));
    return t.render(context_of(values));
}

// One rendering expectation: a template, the JSON data it renders with, and its complete output.
struct Case {
    // Becomes the suffix of the generated test name through case_name. Within one instantiation it
    // must be unique and made only of letters, digits and underscores, as googletest requires of
    // parameter names.
    const char* name;
    const char* source;
    // Turned into variables by context_of. A case with no data gives no variables.
    json context;
    // Compared byte for byte with the whole output, white space and trailing newlines included.
    const char* expected;
};

// A single fixture serves every Case list below; each INSTANTIATE_TEST_SUITE_P adds its own
// prefix, such as Arithmetic or Filters, so equal case names in different lists do not clash.
class Renders : public testing::TestWithParam<Case> {};

// Each case has to render without error and then match exactly. A render error fails the case with
// the engine's own message, not with an output mismatch.
TEST_P(Renders, Exactly) {
    const Case& c = GetParam();
    auto out = render(c.source, c.context);
    // ASSERT stops the test here, so the failed Result is never dereferenced on the next line.
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(*out, c.expected);
}

// Uses the case's own name in place of the parameter index, so a failing case is named in the test
// output.
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// As Python computes: the sign of an odd power, float floor division and modulo taking the
// divisor's sign (a zero remainder too), booleans as 0 and 1.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Arithmetic, Renders, testing::Values(
    Case{"powers", "{{ (-1) ** 3 }} {{ (-2) ** 3 }} {{ (-1) ** 64 }} {{ 0 ** 0 }} {{ 1 ** 99 }} {{ 2 ** -1 }} {{ (-2) ** 63 }}", {},
         "-1 -8 1 1 1 0.5 -9223372036854775808"},
    Case{"float_floor_division_and_modulo", "{{ 1 // 0.1 }} {{ -7.5 // 2 }} {{ -1 % 0.5 }} {{ 6.0 % -3 }} {{ 7.5 % -2.5 }} {{ -1 % 0.3 }}",
         {}, "9.0 -4.0 0.0 -0.0 -0.0 0.19999999999999996"},
    Case{"booleans_as_integers", "{{ -true }} {{ +false }} {{ true + true }} {{ 'ab' * true }}", {}, "-1 0 2 ab"}),
    case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Printing, Renders, testing::Values(
    Case{"none_and_bools", "{{ none }} {{ true }} {{ false }} [{{ missing }}]", {}, "none true false []"},
    Case{"floats_shortest_with_point", "{{ 1.0 }} {{ 0.1 + 0.2 }} {{ 2.5e-3 }} {{ 1e20 }} {{ -0.0 }}", {},
         "1.0 0.30000000000000004 0.0025 100000000000000000000.0 -0.0"},
    Case{"floats_shortest_past_exact_integers", "{{ 1e23 }} {{ n }} {{ 2.0 ** 70 }} {{ 1.5e-7 }}",
         {{"n", json::parse("123456789012345678901")}},
         "100000000000000000000000.0 123456789012345680000.0 1180591620717411300000.0 0.00000015"},
    Case{"integers", "{{ 7 // 2 }} {{ -7 // 2 }} {{ -7 % 3 }} {{ 2 ** 10 }} {{ 10 - 12 }} {{ 7 / 2 }}", {},
         "3 -4 2 1024 -2 3.5"},
    Case{"big_unsigned_from_json", "{{ n }} {{ n > 1 }}", {{"n", 18446744073709551615ULL}}, "18446744073709551615 true"},
    Case{"no_escaping", "{{ s }}", {{"s", "<b>&'\""}}, "<b>&'\""},
    Case{"list_and_map_literal_forms", "{{ [1, 'a', none] }} {{ {'b': 1, 'a': [true]} }}", {},
         "[1, \"a\", none] {\"a\": [true], \"b\": 1}"},
    Case{"tilde_joins_as_text", "{{ 1 ~ none ~ 'x' ~ missing ~ 2.0 }}", {}, "1nonex2.0"},
    Case{"string_filter", "{{ (3|string) + (none|string) + ('t'|string) }}", {}, "3nonet"}),
    case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(WhiteSpace, Renders, testing::Values(
    Case{"minus_strips_both_sides", "a  \n {%- if true -%} \n b \n {{- 'c' -}}\n d{% endif %}", {}, "abcd"},
    Case{"plain_tags_keep_white_space", "a\n{% if true %}\nb\n{% endif %}\n", {}, "a\n\nb\n"},
    Case{"one_trailing_newline_dropped", "x\n\n", {}, "x\n"},
    Case{"trailing_crlf_dropped", "x\r\n", {}, "x"},
    Case{"comments_vanish", "a{# note #}b {#- c -#} d", {}, "abd"},
    Case{"raw_block", "{% raw %}{{ not parsed }}{% endraw %}", {}, "{{ not parsed }}"}),
    case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Undefined, Renders, testing::Values(
    Case{"lenient", "[{{ nope }}]{% if nope %}x{% endif %}{% for i in nope %}y{% endfor %}{{ nope|length }}", {}, "[]0"},
    Case{"missing_member_is_undefined", "{{ m.absent is defined }} {{ m.absent is undefined }}", {{"m", json::object()}},
         "false true"},
    Case{"attribute_of_none_is_undefined", "{{ n.x is defined }}", {{"n", nullptr}}, "false"},
    Case{"default_filter", "{{ nope|default('d') }} {{ ''|default('e', true) }} {{ 0|default(5) }}", {}, "d e 0"}),
    case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Expressions, Renders, testing::Values(
    Case{"negative_index_and_reversed_slice", "{{ xs[-1] }} {{ xs[::-1]|join(',') }} {{ xs[1:] }} {{ 'abc'[::-1] }}",
         {{"xs", {1, 2, 3}}}, "3 3,2,1 [2, 3] cba"},
    Case{"slice_bounds", "{{ xs[-2:] }} {{ xs[:-1] }} {{ xs[5:] }} {{ xs[::2] }} {{ xs[2:0:-1] }}",
         {{"xs", {1, 2, 3, 4}}}, "[3, 4] [1, 2, 3] [] [1, 3] [3, 2]"},
    Case{"in_on_text_sequence_mapping", "{{ 'ell' in 'hello' }} {{ 2 in xs }} {{ 'a' in m }} {{ 'z' not in m }}",
         {{"xs", {1, 2}}, {"m", {{"a", 1}}}}, "true true true true"},
    Case{"and_or_return_operands", "{{ 0 or 'x' }} {{ 'a' and 'b' }} {{ not 0 }}", {}, "x b true"},
    Case{"inline_if", "{{ 'y' if flag else 'n' }}|{{ 'y' if not flag }}", {{"flag", false}}, "n|y"},
    Case{"comparisons", "{{ 1 < 2.5 }} {{ 'a' < 'b' }} {{ 1 == 1.0 }} {{ [1,2] == [1,2] }} {{ 'a' != 'a' }}", {},
         "true true true true false"},
    Case{"string_concat_and_repeat", "{{ 'a' + 'b' }} {{ 'ab' * 3 }} {{ [1] + [2] }}", {}, "ab ababab [1, 2]"},
    Case{"filter_binds_tighter_than_math", "{{ -3|abs }} {{ 1 + xs|length }}", {{"xs", {1, 2}}}, "3 3"},
    Case{"test_with_bare_argument", "{{ 6 is divisibleby 3 }} {{ x is not none }} {{ x is sameas none }}",
         {{"x", nullptr}}, "true false true"},
    Case{"dotted_index", "{{ xs.0 }}{{ m.k.1 }}", {{"xs", {"a"}}, {"m", {{"k", {1, 2}}}}}, "a2"},
    Case{"json_object_keys_in_byte_order", "{% for k in m %}{{ k }}{% endfor %}",
         {{"m", {{"b", 1}, {"a", 2}, {"B", 3}}}}, "Bab"}),
    case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Statements, Renders, testing::Values(
    Case{"loop_variables",
         "{% for x in xs %}{{ loop.index0 }}{{ loop.index }}{{ loop.revindex }}{{ loop.first }}{{ loop.last }}"
         "{{ loop.length }}({{ loop.previtem }}/{{ loop.nextitem }}) {% endfor %}",
         {{"xs", {"a", "b"}}}, "012truefalse2(/b) 121falsetrue2(a/) "},
    Case{"loop_else_and_filter", "{% for x in xs if x > 1 %}{{ x }}{% else %}none{% endfor %}|"
                                 "{% for x in [] %}x{% else %}empty{% endfor %}",
         {{"xs", {1, 2, 3}}}, "23|empty"},
    Case{"loop_filter_sets_length", "{% for x in xs if x %}{{ loop.length }}{% endfor %}", {{"xs", {0, 1, 1}}}, "22"},
    Case{"set_in_loop_is_local", "{% set x = 1 %}{% for i in [1, 2] %}{% set x = i * 10 %}{{ x }}{% endfor %}{{ x }}", {},
         "10201"},
    Case{"if_opens_no_scope", "{% if true %}{% set x = 'in' %}{% endif %}{{ x }}", {}, "in"},
    Case{"namespace_survives_loops_and_macros",
         "{% set ns = namespace(n=0, s='') %}{% macro bump() %}{% set ns.n = ns.n + 1 %}{% endmacro %}"
         "{% for i in [1, 2, 3] %}{% set ns.s = ns.s ~ i %}{{ bump() }}{% endfor %}{{ ns.n }} {{ ns.s }}",
         {}, "3 123"},
    Case{"macro_defaults_and_keywords",
         "{% macro m(a, b='B', c=a ~ '!') %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ m(1) }} {{ m(1, c='C') }} {{ m('x', 'y') }}",
         {}, "1B1! 1BC xyx!"},
    Case{"macro_value_is_text", "{% macro m() %} pad {% endmacro %}[{{ m()|trim }}] {{ m()|length }}", {}, "[pad] 5"},
    Case{"macro_sees_globals_not_caller_locals",
         "{% set g = 'G' %}{% macro m() %}{{ g }}{{ local }}{% endmacro %}{% for local in [1] %}{{ m() }}{% endfor %}", {},
         "G"},
    Case{"recursive_macro", "{% macro f(n) %}{% if n > 0 %}{{ n }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(3) }}", {},
         "321"},
    Case{"tuple_unpacking", "{% for k, v in m|items %}{{ k }}={{ v }};{% endfor %}{% set a, b = [1, 2] %}{{ b }}{{ a }}",
         {{"m", {{"y", 2}, {"x", 1}}}}, "x=1;y=2;21"},
    Case{"set_block_and_filter_block", "{% set s %} A {% endset %}[{{ s }}]{% filter upper %}b{{ 'c' }}{% endfilter %}",
         {}, "[ A ]BC"},
    Case{"break_continue", "{% for i in range(10) %}{% if i == 1 %}{% continue %}{% endif %}{% if i == 4 %}{% break %}"
                           "{% endif %}{{ i }}{% endfor %}",
         {}, "023"},
    Case{"with_block", "{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}[{{ a }}]", {}, "3[]"},
    Case{"generation_block_renders_body", "{% generation %}gen{% endgeneration %}", {}, "gen"},
    Case{"loop_cycle", "{% for i in [1, 2, 3] %}{{ loop.cycle('a', 'b') }}{% endfor %}", {}, "aba"}),
    case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Filters, Renders, testing::Values(
    Case{"tojson_compact_sorted_escaped", "{{ v|tojson }}",
         {{"v", {{"z", {1, 2.5, nullptr}}, {"a", "<a href='x'>&</a>"}, {"u", "é\n\u0001"}}}},
         "{\"a\":\"\\u003ca href=\\u0027x\\u0027\\u003e\\u0026\\u003c/a\\u003e\",\"u\":\"é\\n\\u0001\",\"z\":[1,2.5,null]}"},
    Case{"tojson_floats_and_indent", "{{ [1.0, 1e16, 1e-7, 0.0001]|tojson }} {{ {'a': [1]}|tojson(indent=2) }}", {},
         "[1.0,1e16,1e-7,0.0001] {\n  \"a\": [\n    1\n  ]\n}"},
    Case{"tojson_indent_of_json_and_empty_containers", "{{ v|tojson(indent=1) }}|{{ []|tojson(indent=3) }}",
         {{"v", {{"g", {1}}, {"e", json::array()}, {"f", json::object()}}}},
         "{\n \"e\": [],\n \"f\": {},\n \"g\": [\n  1\n ]\n}|[]"},
    Case{"trim_unicode_white_space", "[{{ s|trim }}]", {{"s", "\u3000\t x y \n\u00a0"}}, "[x y]"},
    Case{"trim_chars", "{{ 'xxhixy'|trim('xy') }}", {}, "hi"},
    Case{"length_counts_characters", "{{ 'héllo'|length }} {{ xs|length }} {{ m|length }}",
         {{"xs", {1, 2}}, {"m", {{"a", 1}}}}, "5 2 1"},
    Case{"join_first_last_list", "{{ xs|join('-') }} {{ xs|first }} {{ xs|last }} {{ 'ab'|list }}", {{"xs", {1, 2, 3}}},
         "1-2-3 1 3 [\"a\", \"b\"]"},
    Case{"case_filters", "{{ 'héLLo wOrld'|upper }} {{ 'ABC'|lower }} {{ 'hELLO world'|capitalize }} {{ 'a-b c'|title }}",
         {}, "HÉLLO WORLD abc Hello world A-B C"},
    Case{"replace_with_count", "{{ 'aaa'|replace('a', 'b', 2) }} {{ 'ab'|replace('', '.') }}", {}, "bba .a.b."},
    Case{"map_select_reject", "{{ xs|map(attribute='n')|join }} {{ xs|selectattr('n', 'gt', 1)|map(attribute='n')|list }} "
                              "{{ xs|rejectattr('ok')|length }} {{ [1, 2, 3]|select('odd')|list }} {{ ['a']|map('upper')|first }}",
         {{"xs", {{{"n", 1}, {"ok", true}}, {{"n", 2}}, {{"n", 3}, {"ok", false}}}}}, "123 [2, 3] 2 [1, 3] A"},
    Case{"indent", "{{ 'a\nb\n\nc'|indent(2) }}|{{ 'a\nb'|indent('>', first=true) }}", {}, "a\n  b\n\n  c|>a\n>b"},
    Case{"numbers", "{{ '42'|int + 1 }} {{ 'x'|int(7) }} {{ 3.9|int }} {{ '2.5'|float }} {{ -4|abs }} {{ 2.567|round(2) }} "
                    "{{ 2.5|round }} {{ 2.1|round(method='ceil') }}",
         {}, "43 7 3 2.5 4 2.57 2.0 3.0"},
    Case{"unique_sort_wordcount", "{{ ['a', 'B', 'A', 'b']|unique|list }} {{ [3, 1, 2]|sort }} {{ ['b', 'A']|sort }} "
                                  "{{ 'one, two three'|wordcount }}",
         {}, "[\"a\", \"B\"] [1, 2, 3] [\"A\", \"b\"] 3"},
    Case{"items_pairs_in_key_order", "{% for k, v in m|items %}{{ k }}{{ v }}{% endfor %}", {{"m", {{"b", 1}, {"a", 2}}}},
         "a2b1"}),
    case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tests, Renders, testing::Values(
    Case{"kinds",
         "{% for v in [s, 1, xs, m, none, nope] %}{{ v is string }}{{ v is iterable }}{{ v is mapping }}"
         "{{ v is sequence }}{{ v is none }}{{ v is defined }}|{% endfor %}",
         {{"s", "t"}, {"xs", {1}}, {"m", {{"k", 1}}}},
         "truetruefalsefalsefalsetrue|falsefalsefalsefalsefalsetrue|falsetruefalsetruefalsetrue|"
         "falsetruetruefalsefalsetrue|falsefalsefalsefalsetruetrue|falsefalsefalsefalsefalsefalse|"},
    Case{"true_test_is_the_boolean", "{{ true is true }}{{ 1 is true }}{{ 'x' is true }}{{ false is false }}", {},
         "truefalsefalsetrue"}),
    case_name);
// clang-format on

// ---- errors ----

struct ErrorCase {
    // Unique within its instantiation, for the same reasons as Case::name.
    const char* name;
    const char* source;
    json context;
    // Checked separately from the text, so an error with the right message but the wrong kind
    // still fails.
    ErrorKind kind;
    // The full text as to_string gives it: "<kind>: <detail> (in t:<line>)". The line is where the
    // failing code sits. In error_inside_macro_reports_its_line that is 2, inside the macro body,
    // not 5, where the macro is called.
    const char* displayed;
};

// Fixture for templates that must fail, either when added or when rendered; render folds both into
// one Result.
class Fails : public testing::TestWithParam<ErrorCase> {};

// Expects failure, then checks both the error kind and the exact displayed text.
TEST_P(Fails, WithKindDetailAndLine) {
    const ErrorCase& c = GetParam();
    auto out = render(c.source, c.context);
    // The streamed message is built only when the assertion fails, which is exactly when `out`
    // holds output, so `*out` is valid there and shows what was rendered by mistake.
    ASSERT_FALSE(out.ok()) << "rendered: " << *out;
    EXPECT_EQ(out.error().kind(), c.kind);
    EXPECT_EQ(out.error().to_string(), c.displayed);
}

// Names each error case after its `name` field, like case_name does for Case.
std::string error_case_name(const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Syntax, Fails, testing::Values(
    ErrorCase{"unclosed_block", "{% if x %}a", {}, ErrorKind::SyntaxError,
              "syntax error: unexpected end of input, expected `elif` or `else` or `endif` (in t:1)"},
    ErrorCase{"unknown_statement", "a\n{% frobnicate %}", {}, ErrorKind::SyntaxError,
              "syntax error: unknown statement `frobnicate` (in t:2)"},
    ErrorCase{"bad_expression", "{{ 1 + }}", {}, ErrorKind::SyntaxError,
              "syntax error: unexpected `}}`, expected an expression (in t:1)"},
    ErrorCase{"unterminated_string", "\n\n{{ 'abc }}", {}, ErrorKind::SyntaxError,
              "syntax error: unexpected end of string (in t:3)"},
    ErrorCase{"break_outside_loop", "{% break %}", {}, ErrorKind::SyntaxError,
              "syntax error: `break` outside of a loop (in t:1)"},
    ErrorCase{"continue_in_else_of_outermost_loop", "{% for i in [] %}{% else %}{% continue %}{% endfor %}", {},
              ErrorKind::SyntaxError, "syntax error: `continue` outside of a loop (in t:1)"},
    ErrorCase{"unclosed_variable", "{{ x ", {}, ErrorKind::SyntaxError,
              "syntax error: unexpected end of input, expected `}}` (in t:1)"}),
    error_case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Render, Fails, testing::Values(
    ErrorCase{"attribute_of_undefined", "line1\n{{ nope.role }}", {}, ErrorKind::UndefinedError,
              "undefined value: cannot look up attribute `role` of an undefined value (in t:2)"},
    ErrorCase{"unknown_method_without_callback", "{{ 'x'.strip() }}", {}, ErrorKind::UnknownMethod,
              "unknown method: string has no method named strip (in t:1)"},
    ErrorCase{"unknown_filter", "{{ 1|nope }}", {}, ErrorKind::UnknownFilter,
              "unknown filter: filter nope is unknown (in t:1)"},
    ErrorCase{"unknown_function", "{{ nope() }}", {}, ErrorKind::UnknownFunction, "unknown function: nope is unknown (in t:1)"},
    ErrorCase{"bad_operands", "{{ 'a' + 1 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: tried to use + operator on unsupported types string and number (in t:1)"},
    ErrorCase{"too_many_macro_arguments", "{% macro m(a) %}{% endmacro %}\n{{ m(1, 2) }}", {}, ErrorKind::TooManyArguments,
              "too many arguments: macro m takes at most 1 arguments (in t:2)"},
    ErrorCase{"filter_missing_argument", "{{ 'a'|replace('a') }}", {}, ErrorKind::MissingArgument, "missing argument (in t:1)"},
    ErrorCase{"assign_to_non_namespace", "{% set x = 1 %}{% set x.y = 2 %}", {}, ErrorKind::InvalidOperation,
              "invalid operation: can only assign to attributes of a namespace, and `x` is not one (in t:1)"},
    ErrorCase{"items_of_text", "{{ 'abc'|items }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: items filter requires a mapping (in t:1)"},
    ErrorCase{"iterate_number", "{% for x in 3 %}{% endfor %}", {}, ErrorKind::InvalidOperation,
              "invalid operation: value of type number is not iterable (in t:1)"},
    ErrorCase{"error_inside_macro_reports_its_line", "{% macro m() %}\n{{ nope.x }}\n{% endmacro %}\n\n{{ m() }}", {},
              ErrorKind::UndefinedError, "undefined value: cannot look up attribute `x` of an undefined value (in t:2)"},
    ErrorCase{"integer_overflow", "{{ 9223372036854775807 * 9223372036854775807 * 4 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: integer overflow (in t:1)"}),
    error_case_name);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arithmetic, Fails, testing::Values(
    ErrorCase{"product_past_128_bits", "{{ 18446744073709551615 * 18446744073709551615 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: integer overflow (in t:1)"},
    ErrorCase{"power_past_64_bits", "{{ (-3) ** 41 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: integer overflow (in t:1)"},
    ErrorCase{"zero_to_a_negative_power", "{{ 0 ** -1 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: zero cannot be raised to a negative power (in t:1)"},
    ErrorCase{"negative_to_a_fractional_power", "{{ (-8) ** 0.5 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: a negative number cannot be raised to a fractional power (in t:1)"},
    ErrorCase{"float_power_out_of_range", "{{ 10.0 ** 400 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: float power out of range (in t:1)"},
    ErrorCase{"text_repeated_too_often", "{{ 'ab' * 4611686018427387904 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: repeated text too large (in t:1)"},
    ErrorCase{"list_repeated_too_often", "{{ [1, 2] * 100000000000 }}", {}, ErrorKind::InvalidOperation,
              "invalid operation: repeated list too large (in t:1)"}),
    error_case_name);
// clang-format on

// ---- the environment's registrations ----

TEST(Environment, RegisteredFilterFunctionAndMethodCallback) {
    // A filter registered as "items" takes the place of the built-in one, so `{}|items` prints
    // "mine" rather than pairs. An unrelated built-in such as range keeps working, as "012" shows.
    // The function doubles its argument: twice(21) gives 42.
    Environment env;
    env.add_filter("items", [](const Value&, const CallArgs&) -> Result<Value> { return Value::string("mine"); });
    env.add_function("twice", [](const CallArgs& args) -> Result<Value> {
        // The argument count is checked before args[0] is read, and a failing check is returned
        // from the function as its error.
        TARNWICK_TRY_VOID(args.check(1, 1));
        return Value(*args[0].as_i64() * 2);
    });
    std::string seen;
    // Asked for any method the engine does not answer itself. It records receiver kind, method
    // name and argument count, so for `x.shout(1, 2)` with x a string it records "string.shout/2",
    // and its returned text is printed in place of the call.
    env.set_unknown_method_callback(
        [&](const Value& receiver, std::string_view name, const CallArgs& args) -> Result<Value> {
            seen = std::string(receiver.kind_name()) + "." + std::string(name) + "/" + std::to_string(args.size());
            return Value::string("answered");
        });
    // One template exercises the registered filter, the registered function, the method callback
    // and a built-in function together, in that order in the output.
    ASSERT_TRUE(env.add_template("t", "{{ {}|items }} {{ twice(21) }} {{ x.shout(1, 2) }} {{ range(3)|join }}").ok());
    auto t = env.get_template("t");
    ASSERT_TRUE(t.ok());
    // The only variable is `x`, bound to the text "hi".
    auto out = t->render(Context{{"x", Value::borrowed_string("hi")}});
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(*out, "mine 42 answered 012");
    EXPECT_EQ(seen, "string.shout/2");

    // The same Template is rendered again with no variables, so `x` is now undefined. The render
    // still succeeds, and `seen` is overwritten by the second callback call.
    auto missing = t->render(Context{});
    ASSERT_TRUE(missing.ok());  // the callback also answers for an undefined receiver
    EXPECT_EQ(seen, "undefined.shout/2");
}

// The loop and namespaces answer their own methods; the callback, meant for the template's data,
// never sees them.
TEST(Environment, EngineObjectsAnswerTheirOwnMethods) {
    // Every method the callback is asked for fails with UnknownMethod. The engine adds the
    // "unknown method: " prefix and the "(in t:1)" location to the callback's detail, as the last
    // case expects.
    Environment env;
    env.set_unknown_method_callback([](const Value&, std::string_view, const CallArgs&) -> Result<Value> {
        // The detail text here is the whole message; the receiver and name are not used.
        return Error(ErrorKind::UnknownMethod, "string has no method");
    });
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"{% for x in [1, 2] %}{{ loop.cycle('a', 'b') }}{% endfor %}", "ab"},
        {"{% for x in [1] %}{{ loop.changed(x) }}{% endfor %}", "unknown method: loop has no method named changed (in t:1)"},
        {"{% set ns = namespace(a=1) %}{{ ns.items() }}", "unknown method: namespace has no method named items (in t:1)"},
        {"{{ 'x'.upper() }}", "unknown method: string has no method (in t:1)"},
    };
    // Each case adds its source under the same name "t"; the ASSERT requires that re-adding an
    // existing name succeeds, and the matching outputs show that the newest source is the one
    // rendered.
    for (const auto& c : cases) {
        ASSERT_TRUE(env.add_template("t", c.source).ok());
        // Rendered with an empty context: only literals, the loop and the namespace are involved,
        // none of it from context data.
        auto out = env.get_template("t")->render(Context{});
        // Output and error text go into one string, so a case can expect either. For loop.changed
        // and ns.items the message names "loop" and "namespace" rather than the callback's text,
        // which shows the callback was not asked.
        EXPECT_EQ(out ? *out : out.error().to_string(), c.expected) << c.source;
    }
}

// Python's `a < b < c`: the middle operand is evaluated once, and nothing after the first false
// comparison is.
TEST(Environment, ChainedComparisonEvaluatesEachOperandOnce) {
    // Method calls on a string go to the callback, and `calls` records their names in order, which
    // shows which operands were evaluated.
    Environment env;
    std::string calls;
    // Appends each method's name to `calls` in call order.
    env.set_unknown_method_callback([&](const Value&, std::string_view name, const CallArgs&) -> Result<Value> {
        calls += name;
        // Answers 2 for "two" and 5 for anything else, which covers "five".
        return Value(name == "two" ? 2 : 5);
    });
    // Traced against the expected results: `1 < 2 < 3` calls two once and is true. `3 < 2` is
    // false at once, so five is never called. `1 < 2 < 5` calls two, then five. That gives "two",
    // "two", "twofive", joined as "twotwotwofive".
    ASSERT_TRUE(
        env.add_template("t", "{{ 1 < x.two() < 3 }} {{ 3 < x.two() < x.five() }} {{ 1 < x.two() < x.five() }}").ok());
    auto t = env.get_template("t");
    ASSERT_TRUE(t.ok());
    auto out = t->render(Context{{"x", Value::borrowed_string("x")}});
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(*out, "true false true");
    // The middle operand in each chain is called once, not once per comparison.
    EXPECT_EQ(calls, "twotwotwofive");
}

// A chain of 1001 numbers, 0 < 1 < ... < 1000, must compile and render on the test's ordinary
// stack. The expected "true" holds since every step rises by one.
TEST(Environment, LongComparisonChainIsNoNesting) {
    std::string chain = "{{ 0";
    for (int i = 1; i <= 1000; ++i) chain += " < " + std::to_string(i);
    // The second chain mixes operators: 1 < 2 and 2 == 2 hold, 2 > 3 does not, so the whole is
    // false.
    auto out = render(chain + " }} {{ 1 < 2 == 2 > 3 }}");
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(*out, "true false");
}

// A template that fails to compile is reported with its own name and is not stored. Fetching it
// gives TemplateNotFound, not the syntax error. Templates added after a failure still work.
TEST(Environment, SyntaxErrorIsReportedWhenAddedAndTemplatesAreIndependent) {
    Environment env;
    // `{% for %}` lacks its target and iterable, so adding fails.
    auto bad = env.add_template("broken", "{% for %}");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), ErrorKind::SyntaxError);
    EXPECT_EQ(bad.error().template_name(), "broken");
    // get_template is called twice; the failed add left nothing behind, so each lookup reports
    // TemplateNotFound.
    EXPECT_FALSE(env.get_template("broken").ok());
    EXPECT_EQ(env.get_template("broken").error().kind(), ErrorKind::TemplateNotFound);

    // The earlier failure does not block later additions to the same Environment.
    ASSERT_TRUE(env.add_template("a", "{{ x }}").ok());
    auto a = env.get_template("a");
    ASSERT_TRUE(a.ok());
    // One Template renders with two contexts in turn; the second output, "two", carries nothing
    // over from the first render.
    EXPECT_EQ(*a->render(Context{{"x", Value(1)}}), "1");
    EXPECT_EQ(*a->render(Context{{"x", Value::string("two")}}), "two");
}

}  // namespace
}  // namespace tarnwick::jinja
