// The pipeline's own cost around the decoder: generate() on a decoder sized like a small real model
// beside a plain ONNX Runtime loop running the same prefill and decode steps, alternating, in one
// process; and prompt preparation (template and tokenizer) of a long chat.
//
//   bench_pipeline --benchmark_repetitions=3

#include "../packages/tarnwick-core/tests/bare_ort_decoder.hpp"

#include <tarnwick/tokenizer/tokenizer.hpp>
#include <tarnwick_core/inference/pipeline.hpp>
#include <tarnwick_core/model/engine.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using tarnwick_core::chat_template::ChatMessage;
using tarnwick_core::inference::GenerationParams;
using tarnwick_core::inference::InferencePipeline;
using Clock = std::chrono::steady_clock;

// The realistic graphs with the real tokenizer, in a scratch directory.
struct BenchModel {
    // mkdtemp makes a unique scratch directory. The graph folder and config from the bench model
    // and tokenizer.json from the tokenizer folder are symlinked into it, so load finds all three
    // in one directory. A load failure throws.
    BenchModel() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        fs::create_symlink(fs::path(TARNWICK_BENCH_MODEL_DIR) / "onnx", dir / "onnx");
        fs::create_symlink(fs::path(TARNWICK_BENCH_MODEL_DIR) / "config.json", dir / "config.json");
        fs::create_symlink(fs::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json", dir / "tokenizer.json");
        auto loaded = InferencePipeline::load(dir);
        if (!loaded) throw std::runtime_error(loaded.error().message());
        pipeline = std::make_unique<InferencePipeline>(std::move(loaded).value());
    }
    // remove_all deletes the symlinks themselves, not the files they point to.
    ~BenchModel() { fs::remove_all(dir); }

    fs::path dir;
    std::unique_ptr<InferencePipeline> pipeline;
};

// The model is loaded the first time a benchmark calls this, shared by both benchmarks, and its
// directory is removed at program exit.
BenchModel& bench_model() {
    static BenchModel model;
    return model;
}

// A system message followed by `turns` messages with the same text, alternating user and assistant
// and starting with user. The three empty braces leave the other ChatMessage members empty.
// chat(40, …) gives 41 messages, the last one from the assistant.
std::vector<ChatMessage> chat(std::size_t turns, std::string_view text) {
    std::vector<ChatMessage> messages;
    messages.push_back({"system", std::string("You are a helpful assistant."), {}, {}, {}});
    for (std::size_t i = 0; i < turns; ++i) {
        messages.push_back({i % 2 == 0 ? "user" : "assistant", std::string(text), {}, {}, {}});
    }
    return messages;
}

// Greedy steps of the plain loop: the prefill over `ids`, then `steps` decode steps.
std::size_t bare_generate(bare::Decoder& decoder, const tarnwick_core::model::QwenEngine& engine,
                          std::vector<std::int64_t> ids, std::size_t steps, std::size_t vocab) {
    // The cache shapes come from the engine's own empty cache, so the plain loop starts from
    // tensors of the same shapes.
    auto cache = engine.create_empty_kv_cache();
    std::vector<std::vector<std::int64_t>> shapes;
    for (std::size_t i = 0; i < cache->size(); ++i) {
        shapes.push_back(tarnwick_core::model::ort::read_float_tensor((*cache)[i])->shape);
    }
    decoder.reset_cache(shapes);
    const std::size_t n = ids.size();
    std::vector<std::int64_t> positions(n);
    for (std::size_t i = 0; i < n; ++i) positions[i] = static_cast<std::int64_t>(i);
    // The prefill takes all prompt ids at positions 0 to n−1. Each later step feeds back the
    // previous token at position n+k with length n+k+1; a 20-token prompt gives a first step at
    // position 20 with length 21.
    std::uint32_t token = decoder.step(std::move(ids), positions, n, true, vocab);
    for (std::size_t k = 0; k < steps; ++k) {
        const std::int64_t position = static_cast<std::int64_t>(n + k);
        token = decoder.step({token}, {position}, n + k + 1, false, vocab);
    }
    return token;
}

void BM_GenerateBesideBareLoop(benchmark::State& state) {
    BenchModel& model = bench_model();
    const auto messages = chat(1, "Write a short poem about the sea.");
    const std::size_t max_tokens = static_cast<std::size_t>(state.range(0));
    // The prompt is prepared once, outside the loop, for the plain loop. Template and tokenizer
    // work therefore falls only inside the pipeline's timing.
    const auto prompt = model.pipeline->prepare_prompt(messages, std::nullopt, false);
    const auto& config = model.pipeline->config();
    std::vector<bool> full;
    // One flag per layer, true where the config's layer type is "full_attention", for the plain
    // decoder.
    for (const auto& type : config.text_config.layer_types) full.push_back(type == "full_attention");
    bare::Decoder decoder(model.dir, full);
    // The engine is used only for its empty cache, whose shapes bare_generate copies.
    auto engine = tarnwick_core::model::QwenEngine::create(model.dir, config);

    std::vector<double> pipeline_s, bare_s;
    std::size_t generated = 0;
    for (auto _ : state) {
        // generated counts the streaming callback's calls and is reset each iteration, so
        // afterwards it holds the last run's count.
        generated = 0;
        auto start = Clock::now();
        auto text = model.pipeline->generate(messages, std::nullopt, nullptr, GenerationParams{max_tokens, false},
                                             [&](std::string_view) { ++generated; });
        pipeline_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!text) return state.SkipWithError(text.error().message().c_str());
        // The plain loop runs as many decoder steps as the pipeline did (one per emitted piece).
        start = Clock::now();
        // bare_generate takes the ids by value, so each call copies the prompt ids and leaves
        // prompt untouched.
        bare_generate(decoder, *engine, prompt->ids, generated, config.text_config.vocab_size);
        bare_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Sorting puts the median at index size/2, the third of five runs. The counters divide the
    // last run's token count by these medians. Pipeline 0.55 s against plain loop 0.5 s gives an
    // overhead_pct of 10.
    std::sort(pipeline_s.begin(), pipeline_s.end());
    std::sort(bare_s.begin(), bare_s.end());
    const double p = pipeline_s[pipeline_s.size() / 2];
    const double b = bare_s[bare_s.size() / 2];
    state.counters["tokens"] = static_cast<double>(generated);
    state.counters["pipeline_tok_s"] = static_cast<double>(generated) / p;
    state.counters["bare_tok_s"] = static_cast<double>(generated) / b;
    state.counters["overhead_pct"] = (p - b) / b * 100.0;
}
BENCHMARK(BM_GenerateBesideBareLoop)->Arg(32)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PreparePromptOfALongChat(benchmark::State& state) {
    BenchModel& model = bench_model();
    // About 4,000 tokens: 40 turns of ~100 tokens of mixed prose and code.
    const std::string turn =
        "Here is the function again, with the loop unrolled: for (int i = 0; i < n; i += 4) { sum += a[i] * b[i]; } "
        "It runs about 2.5 times faster on the machine we measured, though the cache misses still dominate when "
        "the arrays are large. 我们还需要检查边界条件。Could you explain why the compiler did not vectorise it?";
    // 40 turns of the ~100-token text, plus the system message, give the ~4,000-token prompt named
    // above.
    const auto messages = chat(40, turn);
    std::size_t tokens = 0;
    for (auto _ : state) {
        auto prompt = model.pipeline->prepare_prompt(messages, std::nullopt, false);
        if (!prompt) return state.SkipWithError(prompt.error().message().c_str());
        // Every iteration prepares the same chat, so the last token count stands for all of them.
        // It is reported as prompt_tokens.
        tokens = prompt->ids.size();
        benchmark::DoNotOptimize(prompt->ids.data());
    }
    state.counters["prompt_tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_PreparePromptOfALongChat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
