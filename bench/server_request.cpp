// A realistic ~200 KB chat-completion body (long messages with escapes and non-ASCII text, tool
// calls, tools with nested parameter schemas, image parts) read into ChatCompletionRequest, beside
// a generic parse of the same bytes.
#include <tarnwick_server/types.hpp>

#include "sample_text.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using tarnwick::bench::paragraph;

// Depth 0 yields a string leaf with a 12-word description; each deeper level is an object with
// three fields, each one level shallower with seed + i, so schema(3, t) holds 3^3 = 27 leaves, and
// only field_0 and field_1 are listed as required.
std::string schema(int depth, int seed) {
    if (depth == 0) return R"({"type":"string","description":")" + paragraph(seed, 12) + R"("})";
    std::string out = R"({"type":"object","properties":{)";
    for (int i = 0; i < 3; ++i) {
        if (i) out += ',';
        out += "\"field_" + std::to_string(i) + "\":" + schema(depth - 1, seed + i);
    }
    out += R"(},"required":["field_0","field_1"],"additionalProperties":false})";
    return out;
}

// The size checks run before each append, so the messages end at or just past 150000 bytes and the
// tools at or just past 200000.
std::string request_body() {
    std::string body = R"({"model":"qwen3-vl","stream":false,"max_tokens":1024,"temperature":0.7,"top_p":0.95,)";
    body += R"("enable_thinking":true,"metadata":{"trace":[1,2,3],"client":{"name":"bench","version":"1.0"}},)";
    body += R"("messages":[{"role":"system","content":")" + paragraph(0) + "\"}";
    for (int i = 1; body.size() < 150000; ++i) {
        body += ',';
        // i % 4 cycles through four kinds: a user text with an inline image, an assistant tool
        // call, that call's tool result, and an assistant turn with reasoning_content.
        switch (i % 4) {
            case 0:
                body +=
                    R"({"role":"user","content":[{"type":"text","text":")" + paragraph(i) +
                    R"("},{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==","detail":"auto"}}]})";
                break;
            case 1:
                body += R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_)" + std::to_string(i) +
                        R"(","type":"function","function":{"name":"search","arguments":{"query":")" + paragraph(i, 30) +
                        R"(","limit":10,"filters":{"lang":["en","fr"],"after":2020}}}}]})";
                break;
            case 2:
                // A case-2 message follows the case-1 message at i - 1, so call_(i - 1) refers to
                // the id that call just issued.
                body += R"({"role":"tool","tool_call_id":"call_)" + std::to_string(i - 1) + R"(","content":")" +
                        paragraph(i) + paragraph(i + 1) + "\"}";
                break;
            default:
                body += R"({"role":"assistant","reasoning_content":")" + paragraph(i) + R"(","content":")" +
                        paragraph(i + 2) + "\"}";
        }
    }
    body += R"(],"tools":[)";
    for (int t = 0; body.size() < 200000; ++t) {
        if (t) body += ',';
        body += R"({"type":"function","function":{"name":"tool_)" + std::to_string(t) + R"(","description":")" +
                paragraph(t, 40) + R"(","parameters":)" + schema(3, t) + "}}";
    }
    body += "]}";
    return body;
}

// Held in a function-local static, so the body is built once, on first use, outside any timed
// loop, and both benchmarks read the same bytes.
const std::string& body() {
    static const std::string text = request_body();
    return text;
}

void TypedRequestReader(benchmark::State& state) {
    const std::string& bytes = body();
    for (auto _ : state) {
        auto request = tarnwick_server::types::read_chat_completion_request(bytes);
        // A failed read reports the reader's error text instead of a timing.
        if (!request) state.SkipWithError(request.error().to_string().c_str());
        benchmark::DoNotOptimize(request);
    }
    // Throughput is the number of iterations times the body size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["body_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(TypedRequestReader);

// Baseline: a generic parse of the same bytes into a JSON tree, with no typed request built.
void NlohmannParse(benchmark::State& state) {
    const std::string& bytes = body();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(NlohmannParse);

}  // namespace

BENCHMARK_MAIN();
