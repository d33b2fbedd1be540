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
    auto text = [&](std::size_t i) -> std::optional<std::string_view> {
        return i < args.size() ? args[i].as_str() : std::nullopt;
    };
    if (const auto s = receiver.as_str()) {
        if (method == "startswith" && text(0)) return Value(s->starts_with(*text(0)));
        if (method == "endswith" && text(0)) return Value(s->ends_with(*text(0)));
        if (method == "split" && text(0) && !text(0)->empty()) {
            std::vector<Value> parts;
            std::size_t from = 0;
            while (true) {
                const std::size_t hit = s->find(*text(0), from);
                parts.push_back(
                    Value::string(std::string(s->substr(from, hit == std::string_view::npos ? hit : hit - from))));
                if (hit == std::string_view::npos) break;
                from = hit + text(0)->size();
            }
            return Value::list(std::move(parts));
        }
        if (method == "strip" || method == "lstrip" || method == "rstrip") {
            const std::string_view set = text(0).value_or(" \t\n\r\v\f");
            std::size_t begin = 0, end = s->size();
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
    if (receiver.is_map() && method == "items") {
        std::vector<Value> pairs;
        for (auto& [k, v] : receiver.map_entries()) pairs.push_back(Value::list({k, v}));
        return Value::list(std::move(pairs));
    }
    return Error(ErrorKind::UnknownMethod,
                 std::string(receiver.kind_name()) + " has no method named " + std::string(method));
}

Result<std::string> render_here(const Case& c) {
    Environment env;
    env.set_unknown_method_callback(python_methods);
    TARNWICK_TRY_VOID(env.add_template("t", c.template_source));
    TARNWICK_TRY(Template t, env.get_template("t"));
    Context context;
    auto values = std::make_shared<const json>(c.context);
    for (const auto& [name, value] : values->items()) context.set(name, Value::borrow_json(value));
    return t.render(context);
}

// Whether a decimal integer is within what the engine holds: signed or unsigned 64 bits.
bool fits_64_bits(const std::string& digits) {
    if (digits.starts_with('-')) {
        const std::string magnitude = digits.substr(1);
        return magnitude.size() < 19 || (magnitude.size() == 19 && magnitude <= "9223372036854775808");
    }
    return digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615");
}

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
        ASSERT_TRUE(ours.ok()) << cases[i].template_source << "\n" << ours.error().to_string();
        EXPECT_EQ(*ours, expected[i]["output"].get<std::string>()) << cases[i].template_source;
    }
}

TEST(AgainstJinja2, SmallTemplates) {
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
    for (const auto& t : templates) cases.push_back({t, ctx});
    expect_same_as_jinja2(cases);
}

// Every arithmetic operator on every pair of a table of signs, zero, large and float operands, and
// the unary ones on each. Where Python goes beyond what the engine's numbers hold, the engine fails
// instead: integers past 64 bits, and complex results of a negative base to a fractional power.
TEST(AgainstJinja2, Arithmetic) {
    const json operands = json::parse(R"([0, 1, -1, 2, -2, 3, 7, -7, 64, 9223372036854775807, -9223372036854775808,
        18446744073709551615, 4294967296, 0.0, -0.0, 0.1, 0.5, -2.5, 7.5, 3.0, 1e15, -1e-3, true, false])");
    // Python would take its time over a huge power of a big integer.
    const json exponents = json::parse("[0, 1, 2, 3, 63, 64, 65, -1, -2, 0.0, 0.5, -0.5, 2.5, 1100, true, false]");
    std::vector<Case> cases;
    for (const char* op : {"+", "-", "*", "/", "//", "%", "**"}) {
        for (const json& a : operands) {
            for (const json& b : std::string_view(op) == "**" ? exponents : operands) {
                cases.push_back({std::string("{{ a ") + op + " b }}", {{"a", a}, {"b", b}}});
            }
        }
    }
    for (const json& a : operands) {
        cases.push_back({"{{ -a }}", {{"a", a}}});
        cases.push_back({"{{ +a }}", {{"a", a}}});
    }
    cases.push_back({"{{ (-1) ** 3 }} {{ (-2) ** 3 }} {{ (-1) ** 0 }} {{ 1 ** 100 }} {{ 0 ** 0 }}", json::object()});

    const std::vector<json> expected = render_with_jinja2(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "the jinja2 oracle did not run";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string shown = c.template_source + " with " + c.context.dump();
        auto ours = render_here(c);
        if (expected[i].contains("error")) {
            EXPECT_FALSE(ours.ok()) << shown << "\njinja2 failed with " << expected[i]["error"] << "\nbut we rendered "
                                    << *ours;
            continue;
        }
        const std::string theirs = expected[i]["output"].get<std::string>();
        if (theirs.ends_with("j)")) {
            EXPECT_FALSE(ours.ok()) << shown << "\njinja2 gave the complex " << theirs;
            continue;
        }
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
        if (theirs.find_first_of("e") != std::string::npos &&
            theirs.find_first_not_of("-+.e0123456789") == std::string::npos) {
            // Python writes large and small floats with an exponent, the engine never does.
            EXPECT_EQ(std::stod(*ours), std::stod(theirs)) << shown << ": " << *ours << " vs " << theirs;
            EXPECT_EQ(ours->find('e'), std::string::npos) << shown;
            continue;
        }
        EXPECT_EQ(*ours, theirs) << shown;
    }
}

TEST(AgainstJinja2, Qwen3ChatTemplate) {
    const auto template_text = oracle::qwen3_chat_template();
    ASSERT_TRUE(template_text) << "the Qwen3 tokenizer_config.json is missing; run scripts/setup";
    const std::string& source = *template_text;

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
    const json call = {{"id", "c1"},
                       {"type", "function"},
                       {"function", {{"name", "get_weather"}, {"arguments", {{"city", "Zürich"}, {"days", 2}}}}}};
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
    for (bool thinking : {false, true}) {
        for (bool with_tools : {false, true}) {
            json ctx = {{"messages", conversation}, {"add_generation_prompt", true}, {"enable_thinking", thinking}};
            if (with_tools) ctx["tools"] = tools;
            cases.push_back({source, ctx});
        }
    }
    cases.push_back({source, {{"messages", short_chat}, {"add_generation_prompt", false}}});
    cases.push_back({source, {{"messages", short_chat}, {"tools", json::array()}, {"add_generation_prompt", true}}});
    expect_same_as_jinja2(cases);
}

}  // namespace
}  // namespace tarnwick::jinja
