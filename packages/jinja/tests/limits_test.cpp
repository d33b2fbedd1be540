// Sizes a template chooses (repeat counts, widths, indents, how often a loop doubles a text) never
// hang the engine or exhaust memory: within the limits the result is jinja2's, beyond them the
// render fails with the engine's error; and no exception from an allocation leaves a render.

#include <tarnwick/jinja/environment.hpp>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace tarnwick::jinja {
namespace {

Result<std::string> render(const Environment& env) {
    TARNWICK_TRY(Template t, env.get_template("t"));
    return t.render(Context{});
}

// The output, or the displayed error.
std::string outcome_of(const std::string& source) {
    Environment env;
    if (auto added = env.add_template("t", source); !added) return added.error().to_string();
    auto out = render(env);
    return out ? *out : out.error().to_string();
}

struct Case {
    std::string source;
    std::string expected;
};

// A namespace whose attributes grow the text they hold, `times` times.
std::string doubling(const std::string& start, const std::string& step, int times) {
    return "{% set ns = namespace(s=" + start + ") %}{% for i in range(" + std::to_string(times) +
           ") %}{% set ns.s = " + step + " %}{% endfor %}{{ ns.s|length }}";
}

const std::string kLong = "{% set long = 'x' * 60000000 %}";  // a text just within the limit

TEST(Limits, SizesWithinTheLimitsGiveJinja2sResult) {
    const Case cases[] = {
        {"{{ '' * 9223372036854775807 }}|{{ [] * 9223372036854775807 }}", "|[]"},
        {"{{ 'ab' * 0 }}|{{ 'ab' * -9223372036854775808 }}|{{ [1] * -3 }}|{{ 'ab' * true }}", "||[]|ab"},
        {"{{ 'a\nb'|indent(3, true) }}|{{ 'a'|indent(-2, true) }}|{{ 'a\nb'|indent('> ') }}", "   a\n   b|a|a\n> b"},
        {"{{ [1, [2]]|tojson(indent=2) }}", "[\n  1,\n  [\n    2\n  ]\n]"},
        {doubling("'x'", "ns.s ~ ns.s", 26), "67108864"},
        {doubling("'xy' * 1048576", "ns.s|replace('x', 'xx')", 4), "17825792"},
        {"{{ ('x' * 4194304)|list|length }}", "4194304"},
        {kLong + "{% set ns = namespace(l=[]) %}{% for i in range(6) %}{% set ns.l = ns.l + [long ~ i] %}{% endfor %}"
                 "{{ ns.l|map('length')|join(' ') }}",
         "60000001 60000001 60000001 60000001 60000001 60000001"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome_of(c.source), c.expected) << c.source;
}

TEST(Limits, SizesBeyondTheLimitsAreTheEnginesError) {
    const Case cases[] = {
        // Repeat counts, signed and unsigned alike.
        {"{{ 'a' * 18446744073709551615 }}", "invalid operation: repeated text too large (in t:1)"},
        {"{{ '' * 18446744073709551615 }}", "invalid operation: repeated text too large (in t:1)"},
        {"{{ [1] * 18446744073709551615 }}", "invalid operation: repeated list too large (in t:1)"},
        {"{{ [1] * 4194305 }}", "invalid operation: repeated list too large (in t:1)"},
        // Widths and indents.
        {"{{ 'x'|indent(9223372036854775807) }}", "invalid operation: indent width too large (in t:1)"},
        {"{{ 'x'|indent(18446744073709551615) }}", "invalid operation: indent width too large (in t:1)"},
        {"{{ 'x'|indent(2 ** 40) }}", "invalid operation: indent width too large (in t:1)"},
        {"{{ ('a\\n' * 100)|indent(1000000) }}", "invalid operation: indented text too large (in t:1)"},
        {"{{ [1, [2]]|tojson(indent=10 ** 13) }}", "invalid operation: tojson indent too large (in t:1)"},
        {"{{ [[[1]]]|tojson(indent=30000000) }}", "invalid operation: JSON text too large (in t:1)"},
        // Texts and lists grown by a loop.
        {doubling("'x'", "ns.s ~ ns.s", 40), "invalid operation: text too large (in t:1)"},
        {doubling("'x'", "ns.s + ns.s", 40), "invalid operation: text too large (in t:1)"},
        {doubling("['x']", "ns.s + ns.s", 40), "invalid operation: list too large (in t:1)"},
        {doubling("'x' * 1048576", "ns.s|replace('x', 'xxxx')", 10), "invalid operation: replaced text too large (in t:1)"},
        {doubling("'x'", "ns.s|replace('', 'ab')", 30), "invalid operation: replaced text too large (in t:1)"},
        // Texts made of many long ones.
        {kLong + "{{ [long, long]|join }}", "invalid operation: joined text too large (in t:1)"},
        {kLong + "{{ [long, long]|sum(start='') }}", "invalid operation: text too large (in t:1)"},
        {kLong + "{{ ([long] * 1000)|string|length }}", "invalid operation: text too large (in t:1)"},
        {kLong + "{{ ([long] * 1000)|tojson|length }}", "invalid operation: JSON text too large (in t:1)"},
        {"{{ ('&' * 20000000)|e|length }}", "invalid operation: text too large (in t:1)"},
        {"{{ ('x' * 4194305)|list|length }}", "invalid operation: text to iterate too large (in t:1)"},
        // The whole output, however it is written.
        {kLong + "{% for i in range(1000) %}{{ long }}{% endfor %}", "invalid operation: rendered text too large (in t:1)"},
        {kLong + "{{ long ~ long ~ long }}", "invalid operation: rendered text too large (in t:1)"},
        {kLong + "{{ [long] * 1000 }}", "invalid operation: rendered text too large (in t:1)"},
        {kLong + "{% macro m() %}{{ long }}{{ long }}{% endmacro %}{{ m() }}",
         "invalid operation: rendered text too large (in t:1)"},
        // Many long texts or lists, each within the limits, kept at once.
        {kLong + "{% set ns = namespace(l=[]) %}{% for i in range(100) %}{% set ns.l = ns.l + [long ~ i] %}{% endfor %}",
         "invalid operation: values held too large"},
        {"{% set ns = namespace(l=[]) %}{% for i in range(100) %}{% set ns.l = ns.l + [[i] * 4000000] %}{% endfor %}",
         "invalid operation: values held too large"},
        // A namespace holding itself twice prints twice as much a level down.
        {"{% set ns = namespace() %}{% set ns.a = ns %}{% set ns.b = ns %}{{ ns }}",
         "invalid operation: rendered text too large (in t:1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome_of(c.source), c.expected) << c.source.substr(0, 120);
}

// Whatever a registered filter or function throws becomes the render's error.
TEST(Limits, ExceptionsDoNotLeaveTheRender) {
    Environment env;
    env.add_filter("hungry", [](const Value&, const CallArgs&) -> Result<Value> { throw std::bad_alloc(); });
    env.add_function("broken", [](const CallArgs&) -> Result<Value> { throw std::length_error("basic_string"); });
    const Case cases[] = {
        {"{{ 1|hungry }}", "invalid operation: out of memory"},
        {"a{{ broken() }}", "invalid operation: basic_string"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(env.add_template("t", c.source).ok());
        auto out = render(env);
        ASSERT_FALSE(out.ok()) << *out;
        EXPECT_EQ(out.error().to_string(), c.expected);
    }
}

}  // namespace
}  // namespace tarnwick::jinja
