// Parse and render of the built-in chat template for a 30-message conversation with 5 tools and
// tool calls, as every request does; then Python's jinja2 on the same template and context.

#include <tarnwick_core/chat_template/default_template.hpp>
#include <tarnwick_core/chat_template/engine.hpp>
#include <tarnwick_core/chat_template/messages_json.hpp>

#include <tarnwick/json/decode.hpp>

#include <tarnwick/jinja/environment.hpp>

#include "jinja2_oracle.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using tarnwick_core::chat_template::ChatMessage;
using tarnwick_core::chat_template::ChatTemplateEngine;
using tarnwick_core::chat_template::ChatTemplateInput;
using tarnwick_core::chat_template::DEFAULT_CHAT_TEMPLATE;
using tarnwick_core::chat_template::Tool;

// Builds five function tools named tool_0 to tool_4 that share one parameter schema; only the name
// and the digit in the description change with i. The description carries <, >, & and single
// quotes, so the rendered text must carry characters that HTML-style escaping would change.
json make_tools() {
    json tools = json::array();
    for (int i = 0; i < 5; ++i) {
        tools.push_back(
            {{"type", "function"},
             {"function",
              {{"name", "tool_" + std::to_string(i)},
               {"description", "Looks up things of kind " + std::to_string(i) + " <fast> & 'cheap'"},
               {"parameters",
                {{"type", "object"},
                 {"required", {"query"}},
                 {"properties",
                  {{"query", {{"type", "string"}, {"description", "What to look for"}}},
                   {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 50}}},
                   {"filters", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}}}}}}}}});
    }
    return tools;
}

// A system message, seven rounds of user / assistant with tool calls / tool / assistant, a last user.
json make_messages() {
    // The conversation opens with one system message, each of the seven rounds below adds four
    // messages, and one user message closes it: 1 + 7 × 4 + 1 = 30 messages, the count the printed
    // summary states.
    json messages = json::array({{{"role", "system"}, {"content", "You are a careful assistant. Answer briefly."}}});
    for (int round = 0; round < 7; ++round) {
        const std::string r = std::to_string(round);
        // User content is a list of parts rather than a string: one text part and one image_url
        // part with a data URL. This makes the list form of content reach the template as well as
        // plain strings.
        messages.push_back(
            {{"role", "user"},
             {"content",
              json::array({{{"type", "text"}, {"text", "Question " + r + ": what about this?"}},
                           {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAAA"}}}}})}});
        // The assistant turn wraps its reasoning in a <think> block and carries two tool calls
        // whose arguments are JSON objects, not strings. The first call's tool cycles with round %
        // 5, so round 6 names tool_1; the second call always names tool_1.
        messages.push_back(
            {{"role", "assistant"},
             {"content", "<think>\nI should call a tool for round " + r + ".\n</think>\n\nLet me check."},
             {"tool_calls",
              {{{"id", "call_" + r + "a"},
                {"type", "function"},
                {"function",
                 {{"name", "tool_" + std::to_string(round % 5)},
                  {"arguments", {{"query", "item " + r}, {"limit", 5}, {"filters", {{"color", "red"}}}}}}}},
               {{"id", "call_" + r + "b"},
                {"type", "function"},
                {"function", {{"name", "tool_1"}, {"arguments", {{"query", "second " + r}}}}}}}}});
        // The tool reply's tool_call_id equals the id of the same round's first call (call_<r>a).
        // Its content is JSON text held as a plain string.
        messages.push_back({{"role", "tool"},
                            {"content", "{\"result\": \"found " + r + "\", \"count\": 3}"},
                            {"tool_call_id", "call_" + r + "a"}});
        // The closing assistant turn carries reasoning_content as a separate field beside its
        // plain content.
        messages.push_back({{"role", "assistant"},
                            {"content", "Round " + r + " done: found it."},
                            {"reasoning_content", "The tool answered."}});
    }
    messages.push_back({{"role", "user"}, {"content", "And finally, summarise everything."}});
    return messages;
}

// The function-local statics build each fixture once, on first call, and return the same object
// afterwards. Building the JSON therefore never falls inside a timed loop, and every benchmark and
// the jinja2 comparison see identical input.
const json& messages() {
    static const json m = make_messages();
    return m;
}
const json& tools() {
    static const json t = make_tools();
    return t;
}

// The records as a request body brings them.
template <class T>
const std::vector<T>& records(const json& written) {
    // Dumps the fixture to text and decodes it into typed records through the JSON package, as a
    // request body would arrive. The static is per instantiation of T, so the first call for each
    // T fixes the result; later calls with other JSON still get those records. A failed decode
    // prints the error and ends the process with exit code 1.
    static const std::vector<T> read = [&] {
        auto r = tarnwick::json::read_document<std::vector<T>>(written.dump());
        if (!r) {
            std::fprintf(stderr, "bad fixture: %s\n", r.error().to_string().c_str());
            std::exit(1);
        }
        return std::move(r).value();
    }();
    return read;
}

// What every request does: write the records as template values, parse the template, render.
void BM_RenderFromRecords(benchmark::State& state) {
    // The engine and the input are built before the loop, so each iteration times only
    // render(input) over the typed records.
    const ChatTemplateEngine engine{std::string(DEFAULT_CHAT_TEMPLATE)};
    // The span views the static Tool vector, which lives until the process ends, so the input
    // never refers to freed storage.
    const ChatTemplateInput input{std::span<const Tool>(records<Tool>(tools())), records<ChatMessage>(messages()), true,
                                  true};
    for (auto _ : state) {
        auto out = engine.render(input);
        // On a render error the benchmark is marked skipped with the engine's message and returns
        // at once, so no further iterations run.
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            return;
        }
        // DoNotOptimize keeps the rendered result alive, so the render is not dropped as unused
        // work.
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RenderFromRecords)->Unit(benchmark::kMicrosecond);

// The template alone, over values already written.
void BM_DefaultTemplateParseAndRender(benchmark::State& state) {
    const ChatTemplateEngine engine{std::string(DEFAULT_CHAT_TEMPLATE)};
    std::size_t bytes = 0;
    for (auto _ : state) {
        // render_values takes the nlohmann fixtures directly and skips the typed records. The gap
        // between this benchmark and BM_RenderFromRecords is therefore the cost of the record
        // path.
        auto out = engine.render_values(messages(), &tools(), true, true);
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            return;
        }
        // Every iteration renders the same input, so the size of the last output is the size of
        // any output. It is reported as the prompt_bytes counter.
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["prompt_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DefaultTemplateParseAndRender)->Unit(benchmark::kMicrosecond);

// The parse alone, to show how the time divides.
void BM_DefaultTemplateParse(benchmark::State& state) {
    // A fresh Environment is made each iteration, so each add_template call starts on an empty
    // environment and pays for the full parse. Its error comes from the jinja layer and is shown
    // with to_string.
    for (auto _ : state) {
        tarnwick::jinja::Environment env;
        auto added = env.add_template("chat_template", std::string(DEFAULT_CHAT_TEMPLATE));
        if (!added) {
            state.SkipWithError(added.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(env);
    }
}
BENCHMARK(BM_DefaultTemplateParse)->Unit(benchmark::kMicrosecond);

// Times the record render by hand for the comparison table: 2000 renders on one engine, with the
// total steady_clock time divided by 2000. For example, 0.9 s in total prints 450 us per render.
double our_microseconds_per_render() {
    const ChatTemplateEngine engine{std::string(DEFAULT_CHAT_TEMPLATE)};
    const ChatTemplateInput input{std::span<const Tool>(records<Tool>(tools())), records<ChatMessage>(messages()), true,
                                  true};
    constexpr int kIterations = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kIterations; ++i) benchmark::DoNotOptimize(engine.render(input));
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kIterations;
}

void compare_with_jinja2() {
    // The template, the context and our expected output go into a fixed directory under the temp
    // path. The jinja2 script reads them there, and the directory is removed once the script's
    // report has been read.
    const auto dir = std::filesystem::temp_directory_path() / "tarnwick-bench-jinja2";
    std::filesystem::create_directories(dir);
    // Our render of the raw values is the text that jinja2's output is compared against.
    const auto output =
        ChatTemplateEngine{std::string(DEFAULT_CHAT_TEMPLATE)}.render_values(messages(), &tools(), true, true);
    std::ofstream(dir / "template.jinja") << DEFAULT_CHAT_TEMPLATE;
    // jinja2 gets the same messages and tools, with three flags set to true, as a single JSON
    // document.
    std::ofstream(dir / "context.json") << json{
        {"messages", messages()},
        {"tools", tools()},
        {"add_generation_prompt", true},
        {"enable_thinking", true},
        {"add_vision_id", true}}.dump();
    // Binary mode writes the bytes without newline translation. A failed render leaves the file
    // empty.
    std::ofstream(dir / "expected.txt", std::ios::binary) << (output ? *output : std::string());

    // Runs TARNWICK_PYTHON on the bench script with the oracle directory on PYTHONPATH. The three
    // file paths and the number 300 are passed as arguments.
    const std::string command = std::string("PYTHONPATH=") + tarnwick::jinja::oracle::kOracleDir + " " +
                                TARNWICK_PYTHON + " " + TARNWICK_JINJA2_BENCH_SCRIPT + " " +
                                (dir / "template.jinja").string() + " " + (dir / "context.json").string() + " " +
                                (dir / "expected.txt").string() + " 300";
    // popen runs the command through the shell and gives a stream of its standard output.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::cout << "jinja2: could not start " << TARNWICK_PYTHON << "\n";
        return;
    }
    // If the script prints no matching line, a value stays 0 and match stays "?". Both then show
    // as such in the table, and the ratios print as 0.0x.
    double python_parse_render = 0, python_render = 0;
    char line[256];
    std::string match = "?";
    // Each line is tried against three patterns in order. The two timing keys take a number, and
    // output takes one word of at most 63 characters so it fits the 64-byte buffer. A key seen
    // twice keeps its last value. fgets splits lines longer than 255 characters into pieces.
    while (std::fgets(line, sizeof line, pipe)) {
        char word[64];
        double value;
        if (std::sscanf(line, "parse_and_render_us %lf", &value) == 1) python_parse_render = value;
        else if (std::sscanf(line, "render_us %lf", &value) == 1) python_render = value;
        else if (std::sscanf(line, "output %63s", word) == 1) match = word;
    }
    pclose(pipe);
    std::filesystem::remove_all(dir);

    // Our time is measured after the Python process has exited, so the two sides never run at
    // once. Each ratio divides jinja2's time by ours: 1200 us against 40 us prints 30.0x.
    const double ours = our_microseconds_per_render();
    std::printf("\nbuilt-in template, 30 messages, 5 tools (%zu prompt bytes)\n", output ? output->size() : 0);
    std::printf("  tarnwick records+parse+render %5.1f us\n", ours);
    std::printf("  jinja2   parse+render         %8.1f us  (%.1fx ours)\n", python_parse_render,
                python_parse_render / ours);
    std::printf("  jinja2   render, cached       %8.1f us  (%.1fx ours)\n", python_render, python_render / ours);
    std::printf("  jinja2 output %s\n", match.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize consumes the Google Benchmark flags from argv. Any argument left unrecognised
    // ends the program with 1 before a benchmark runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The jinja2 comparison runs after the benchmarks on every invocation, whatever benchmark
    // filter was given.
    compare_with_jinja2();
    return 0;
}
