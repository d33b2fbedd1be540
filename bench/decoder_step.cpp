// Decode-step throughput of QwenEngine::forward beside a plain ONNX Runtime loop that feeds the same
// graphs the same tensors, in one process. Each iteration runs one step of each, in alternating
// order, so both see the same machine state; the counters give each side's median and fastest
// step and their differences. Arguments: the model (0: a decoder sized like a small real model,
// 1: the tiny test decoder, where the step is nearly all overhead) and the tokens already cached.
//
//   bench_decoder_step --benchmark_repetitions=3

#include "../packages/tarnwick-core/tests/bare_ort_decoder.hpp"

#include <tarnwick_core/model/engine.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace {

using tarnwick_core::config::QwenConfig;
using tarnwick_core::model::QwenEngine;
using Clock = std::chrono::steady_clock;

const std::filesystem::path model_dirs[] = {TARNWICK_BENCH_MODEL_DIR, TARNWICK_TINY_MODEL_DIR};

QwenConfig read_config(const std::filesystem::path& dir) {
    auto config = QwenConfig::from_file(dir / "config.json");
    if (!config) throw std::runtime_error(config.error().message());
    return std::move(config).value();
}

std::vector<bool> full_attention(const QwenConfig& config) {
    std::vector<bool> full;
    for (const auto& type : config.text_config.layer_types) full.push_back(type == "full_attention");
    return full;
}

struct Models {
    explicit Models(const std::filesystem::path& dir)
        : config(read_config(dir)), engine(open(dir, config)), bare(dir, full_attention(config)) {}

    static QwenEngine open(const std::filesystem::path& dir, const QwenConfig& config) {
        auto made = QwenEngine::create(dir, config);
        if (!made) throw std::runtime_error(made.error().message());
        return std::move(made).value();
    }

    QwenConfig config;
    QwenEngine engine;
    bare::Decoder bare;
};

Models& models(std::size_t which) {
    static std::map<std::size_t, std::unique_ptr<Models>> loaded;
    auto& slot = loaded[which];
    if (!slot) slot = std::make_unique<Models>(model_dirs[which]);
    return *slot;
}

std::vector<std::int64_t> prompt_ids(std::size_t count) {
    std::vector<std::int64_t> ids(count);
    for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<std::int64_t>((i * 7919 + 13) % 151000);
    return ids;
}

std::vector<std::int64_t> positions(std::size_t count) {
    std::vector<std::int64_t> out(count);
    std::iota(out.begin(), out.end(), 0);
    return out;
}

double median_ms(std::vector<double>& samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2] * 1e3;
}

void BM_DecodeStep(benchmark::State& state) {
    Models& m = models(static_cast<std::size_t>(state.range(0)));
    const std::size_t context = static_cast<std::size_t>(state.range(1));
    const std::size_t vocab = m.config.text_config.vocab_size;

    auto cache = m.engine.create_empty_kv_cache();
    m.bare.reset_cache(bare::cache_shapes(*cache));
    auto token = m.engine.forward(prompt_ids(context), *cache, positions(context), context, true);
    if (!token) return state.SkipWithError(token.error().message().c_str());
    std::uint32_t bare_token = m.bare.step(prompt_ids(context), positions(context), context, true, vocab);

    std::size_t processed = context;
    std::vector<double> engine_times, bare_times;
    bool engine_first = true;
    for (auto _ : state) {
        const std::int64_t position = static_cast<std::int64_t>(processed++);
        auto engine_step = [&] {
            const auto start = Clock::now();
            token = m.engine.forward({*token}, *cache, std::span(&position, 1), processed, false);
            engine_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
        auto bare_step = [&] {
            const auto start = Clock::now();
            bare_token = m.bare.step({bare_token}, {position}, processed, false, vocab);
            bare_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
        if (engine_first) {
            engine_step();
            bare_step();
        } else {
            bare_step();
            engine_step();
        }
        engine_first = !engine_first;
        if (!token) return state.SkipWithError(token.error().message().c_str());
        if (*token != bare_token) return state.SkipWithError("the engine and the plain loop disagree");
    }
    // Minimums resist a busy machine best; medians show the typical step.
    const double engine_min = *std::min_element(engine_times.begin(), engine_times.end()) * 1e3;
    const double bare_min = *std::min_element(bare_times.begin(), bare_times.end()) * 1e3;
    const double engine_ms = median_ms(engine_times);
    const double bare_ms = median_ms(bare_times);
    state.counters["engine_tok_s"] = 1e3 / engine_ms;
    state.counters["bare_tok_s"] = 1e3 / bare_ms;
    state.counters["overhead_pct"] = (engine_ms - bare_ms) / bare_ms * 100.0;
    state.counters["engine_min_ms"] = engine_min;
    state.counters["bare_min_ms"] = bare_min;
    state.counters["overhead_min_pct"] = (engine_min - bare_min) / bare_min * 100.0;
}

// Bounded iterations keep the cache growth small beside the starting context.
BENCHMARK(BM_DecodeStep)
    ->ArgNames({"model", "context"})
    ->Args({0, 16})
    ->Args({0, 256})
    ->Args({0, 1024})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStep)
    ->ArgNames({"model", "context"})
    ->Args({1, 16})
    ->Args({1, 256})
    ->Args({1, 1024})
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
