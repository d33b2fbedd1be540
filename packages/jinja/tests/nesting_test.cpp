// Templates nested far deeper than any real one fail with the engine's error instead of running
// out of stack, also on a thread with as little stack as a worker may have; nesting within the
// limits renders as usual there.

#include <tarnwick/jinja/environment.hpp>
#include <tarnwick/sanitizers.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

namespace tarnwick::jinja {
namespace {

// A worker thread may have as little as 1 MiB. AddressSanitizer's red zones make every frame
// several times larger, so an instrumented build gets more.
constexpr std::size_t kSmallStack = tarnwick::kAddressSanitizer ? 4 << 20 : 1 << 20;

// Runs `work` to its end on a new thread with a stack of `bytes`.
void run_on_stack(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Compiles and renders `source` on a small stack; the output, or "<kind>: <detail>" of the error
// and whether it came from compiling.
struct Outcome {
    bool compiled = false;
    bool rendered = false;
    std::string text;
};

Outcome render_on_small_stack(const std::string& source) {
    Outcome outcome;
    run_on_stack(kSmallStack, [&] {
        Environment env;
        auto added = env.add_template("t", source);
        if (!added) {
            outcome.text = added.error().to_string();
            return;
        }
        outcome.compiled = true;
        auto out = env.get_template("t")->render(Context{{"n", Value(3)}});
        outcome.rendered = out.ok();
        outcome.text = out ? *out : out.error().to_string();
    });
    return outcome;
}

struct TooDeep {
    const char* name;
    std::string source;
};

class TooDeepToCompile : public testing::TestWithParam<TooDeep> {};

TEST_P(TooDeepToCompile, FailsWithASyntaxError) {
    const Outcome outcome = render_on_small_stack(GetParam().source);
    EXPECT_FALSE(outcome.compiled) << outcome.text;
    EXPECT_EQ(outcome.text, "syntax error: template nested too deeply (in t:1)");
}

std::string too_deep_name(const testing::TestParamInfo<TooDeep>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Nesting, TooDeepToCompile,
    testing::Values(TooDeep{"parentheses", "{{ " + repeat("(", 10000) + "1" + repeat(")", 10000) + " }}"},
                    TooDeep{"lists", "{{ " + repeat("[", 10000) + "1" + repeat("]", 10000) + " }}"},
                    TooDeep{"dicts", "{{ " + repeat("{'a': ", 10000) + "1" + repeat("}", 10000) + " }}"},
                    TooDeep{"call_arguments", "{{ " + repeat("range(", 10000) + "1" + repeat(")", 10000) + " }}"},
                    TooDeep{"if_blocks", repeat("{% if true %}", 10000) + "x" + repeat("{% endif %}", 10000)},
                    TooDeep{"for_blocks", repeat("{% for i in [1] %}", 10000) + "x" + repeat("{% endfor %}", 10000)},
                    TooDeep{"macro_blocks", repeat("{% macro m() %}", 10000) + repeat("{% endmacro %}", 10000)},
                    TooDeep{"unpack_targets", "{% set " + repeat("(", 10000) + "a" + repeat(")", 10000) + " = 1 %}"},
                    TooDeep{"added_numbers", "{{ 1" + repeat(" + 1", 50000) + " }}"},
                    TooDeep{"joined_texts", "{{ 'a'" + repeat(" ~ 'a'", 50000) + " }}"},
                    TooDeep{"chained_filters", "{{ 1" + repeat("|string", 50000) + " }}"},
                    TooDeep{"chained_tests", "{{ 1" + repeat(" is defined", 50000) + " }}"},
                    TooDeep{"attributes", "{{ n" + repeat(".a", 50000) + " }}"},
                    TooDeep{"subscripts", "{{ n" + repeat("[0]", 50000) + " }}"},
                    TooDeep{"negations", "{{ " + repeat("not ", 50000) + "1 }}"},
                    TooDeep{"unary_minus", "{{ " + repeat("- ", 50000) + "1 }}"},
                    TooDeep{"conditionals", "{{ " + repeat("1 if n else ", 50000) + "2 }}"}),
    too_deep_name);

TEST(Nesting, RecursiveMacroFailsWhenRendering) {
    const Outcome outcome = render_on_small_stack(
        "{% macro down(k) %}{% if k > 0 %}{{ down(k - 1) }}{% else %}bottom{% endif %}{% endmacro %}{{ down(100000) }}");
    EXPECT_TRUE(outcome.compiled);
    EXPECT_FALSE(outcome.rendered);
    EXPECT_EQ(outcome.text, "invalid operation: recursion limit exceeded (in t:1)");
}

std::string recursive_macro(const std::string& body_open, const std::string& body_close, int calls) {
    return "{% macro f(n) %}" + body_open + "{% if n > 0 %}{{ f(n - 1) }}{% endif %}" + body_close +
           "{% endmacro %}{{ f(" + std::to_string(calls - 1) + ") }}done";
}

// Macro calls recurse on a budget of their own: past what jinja2 goes for the simple recursion, and
// never out of the small stack however much each call nests.
TEST(Nesting, RecursiveMacrosWithinTheirOwnBudget) {
    const std::string too_deep = "invalid operation: recursion limit exceeded (in t:1)";
    const std::string fors = repeat("{% for x in [1] %}", 8), end_fors = repeat("{% endfor %}", 8);
    const std::string withs = repeat("{% with %}", 8), end_withs = repeat("{% endwith %}", 8);
    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {recursive_macro("", "", 256), "done"},
        {recursive_macro("", "", 300), "done"},
        {recursive_macro("", "", 301), too_deep},
        {recursive_macro("{% for m in [n] %}{% set k = m %}", "{% endfor %}", 200), "done"},
        {recursive_macro(fors, end_fors, 1000), too_deep},
        {recursive_macro(withs + "{% set x %}{% filter upper %}", "{% endfilter %}{% endset %}{{ x }}" + end_withs, 1000),
         too_deep},
        {"{% macro f(n) %}{{ " + repeat("not ", 240) + "(f(n - 1) if n > 0) }}{% endmacro %}{{ f(1000) }}", too_deep},
        {"{% macro f(n, x=(f(n - 1) if n > 0 else 0)) %}{{ n }}{% endmacro %}{{ f(1000) }}", too_deep},
        {"{% macro f(n) %}{{ (f(n - 1) if n > 0 else '')|trim|upper|replace('a', 'b')|indent(2) ~ [1]|join }}"
         "{% endmacro %}{{ f(1000) }}",
         too_deep},
    };
    for (const auto& c : cases) {
        const Outcome outcome = render_on_small_stack(c.source);
        EXPECT_EQ(outcome.text, c.expected) << c.source.substr(0, 160);
    }
}

// Values piled up level by level while rendering are refused once deeper than the engine keeps,
// without running out of stack.
TEST(Nesting, ValuesBuiltTooDeepAreRefused) {
    const std::string ns = "{% set ns = namespace(x=1) %}";
    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {ns + "{% for i in range(100000) %}{% set ns.x = [ns.x] %}{% endfor %}{{ ns.x }}",
         "invalid operation: value nested too deeply (in t:1)"},
        {ns + "{% for i in range(100000) %}{% set ns.x = {'k': ns.x} %}{% endfor %}{{ ns.x }}",
         "invalid operation: value nested too deeply (in t:1)"},
        {ns + "{% for i in range(100000) %}{% set ns.x = namespace(y=ns.x) %}{% endfor %}{{ ns.x }}",
         "invalid operation: value nested too deeply (in t:1)"},
        {"{% set x = 1 %}" + repeat("{% set x = [x] %}", 20000) + "{{ x }}",
         "invalid operation: value nested too deeply (in t:1)"},
        {"{% macro m(k, x) %}{% if k %}{{ m(k - 1, [[[[[[[[[[x]]]]]]]]]]) }}{% endif %}{% endmacro %}{{ m(60, 1) }}",
         "invalid operation: value nested too deeply (in t:1)"},
        {ns + "{% for i in range(200) %}{% set ns.x = [ns.x] %}{% endfor %}{{ ns.x|tojson|length }}", "401"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = render_on_small_stack(c.source);
        EXPECT_EQ(outcome.text, c.expected) << c.source.substr(0, 120);
    }
}

// A namespace holding itself prints down to a depth and fails to become JSON; the cycle is freed when
// the render ends (the leak checker of a sanitized build sees to that).
TEST(Nesting, NamespaceHoldingItselfPrintsAndIsFreed) {
    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {"{% set ns = namespace(a=1) %}{% set ns.me = ns %}{{ (ns|string)[:30] }}|{{ '\"me\": ...}}' in ns|string }}",
         "{\"a\": 1, \"me\": {\"a\": 1, \"me\": |true"},
        {"{% set ns = namespace(a=1) %}{% set ns.me = ns %}{{ ns|tojson }}",
         "invalid operation: value nested too deeply to write as JSON (in t:1)"},
        {"{% set ns = namespace(a=1) %}{% macro m() %}{{ ns.a }}{% endmacro %}{% set ns.m = m %}{{ m() }}", "1"},
        {"{% set ns = namespace() %}{% for x in [ns] %}{% set ns.l = loop %}{% endfor %}{{ ns.l.length }}", "1"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = render_on_small_stack(c.source);
        EXPECT_EQ(outcome.text, c.expected) << c.source;
    }
}

// Deeper than real templates go renders on the small stack.
TEST(Nesting, WithinTheLimitsRendersOnASmallStack) {
    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {"{{ " + repeat("(", 60) + "n" + repeat(")", 60) + " }}", "3"},
        {"{{ " + repeat("[", 60) + "n" + repeat("]", 60) + "|first }}", repeat("[", 59) + "3" + repeat("]", 59)},
        {repeat("{% if n %}", 60) + "x" + repeat("{% endif %}", 60), "x"},
        {repeat("{% for i in [n] %}", 60) + "{{ i }}" + repeat("{% endfor %}", 60), "3"},
        {"{{ n" + repeat(" + 1", 200) + " }}", "203"},
        {"{{ n" + repeat("|string", 200) + " }}", "3"},
        {"{{ " + repeat("not ", 200) + "n }}", "true"},
        {"{{ " + repeat("- ", 200) + "n }}", "3"},
        {"{% macro down(k) %}{% if k > 0 %}{{ down(k - 1) }}{% else %}bottom{% endif %}{% endmacro %}{{ down(60) }}",
         "bottom"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = render_on_small_stack(c.source);
        EXPECT_TRUE(outcome.rendered) << c.source.substr(0, 80) << "\n" << outcome.text;
        EXPECT_EQ(outcome.text, c.expected) << c.source.substr(0, 80);
    }
}

// An elif chain is a sequence, not a nesting: any length renders.
TEST(Nesting, LongElifChainRenders) {
    std::string source = "{% if n == 0 %}0";
    for (int i = 1; i < 20000; ++i) source += "{% elif n == " + std::to_string(i) + " %}" + std::to_string(i);
    source += "{% else %}none{% endif %}";
    const Outcome found = render_on_small_stack(source);
    EXPECT_EQ(found.text, "3");
    const Outcome last = render_on_small_stack("{% set n = 19999 %}" + source);
    EXPECT_EQ(last.text, "19999");
}

}  // namespace
}  // namespace tarnwick::jinja
