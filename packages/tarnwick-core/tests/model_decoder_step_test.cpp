// The text decoder step: greedy choice, cache refill, graph-contract variants and refusals,
// checked against a plain ONNX Runtime loop over the same graphs.

#include "bare_ort_decoder.hpp"
#include "model_fixtures.hpp"

#include <tarnwick_core/model/engine.hpp>
#include <tarnwick_core/model/greedy.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <regex>
#include <set>

namespace {

using tarnwick_core::config::QwenConfig;
using tarnwick_core::model::greedy_choice;
using tarnwick_core::model::KvCache;
using tarnwick_core::model::QwenEngine;
namespace ort = tarnwick_core::model::ort;

// Logits per position in the fixture graphs; the seven-id prefill yields 7 × 151936 = 1063552 of
// them.
constexpr std::size_t vocab = 151936;
// Seven prompt ids, prefilled at positions 0 to 6.
const std::vector<std::int64_t> prompt{151644, 872, 198, 9707, 11, 1879, 0};

TEST(GreedyChoice, PicksTheLargestWithTiesToTheLaterIndex) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> scores;
        std::uint32_t expected;
    };
    // Expected indices show ties resolved toward the later index, e.g. 2 for {1, 1, 1}, with
    // infinities compared like any other value.
    const Case cases[] = {
        {{0.5f, 2.0f, 2.0f, -1.0f}, 2},
        {{7.0f}, 0},
        {{1.0f, 1.0f, 1.0f}, 2},
        {{0.0f, -0.0f}, 1},  // negative and positive zero are equal
        {{-inf, -1e30f}, 1},
        {{inf, 3.0f, inf, 1.0f}, 2},
        {{-3.0f, 9.0f, 4.0f}, 1},
        // A NaN never wins a comparison: it stays best only from the front.
        {{nan, 1.0f, 2.0f}, 0},
        {{1.0f, nan, 0.5f}, 0},
        {{1.0f, nan, 3.0f, nan}, 2},
        // Longer than one vector of lanes, ties far apart.
        {{5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 1, 5, 2, 2, 2, 2, 2, 1, 0}, 11},
        {{9, 1, 2, 3, 4, 5, 0, 0, 0, 1, 1, 5, 2, 2, 2, 2, 2, 1, 0}, 0},
        {{0, 1, 2, 3, 4, 5, 0, 0, 0, 1, 1, 5, 2, 2, 2, 2, 2, 1, 8}, 18},
    };
    for (const Case& c : cases) EXPECT_EQ(greedy_choice(c.scores), c.expected);
}

// A failed create is recorded as a test failure, and value() is still called.
QwenEngine open_engine(const char* variant, QwenConfig config = model_fixtures::small_config()) {
    auto engine = QwenEngine::create(model_fixtures::model_dir(variant), std::move(config));
    EXPECT_TRUE(engine) << engine.error().message();
    return std::move(engine).value();
}

// Returns count consecutive values starting at from, used as token positions.
std::vector<std::int64_t> iota(std::size_t count, std::int64_t from = 0) {
    std::vector<std::int64_t> out(count);
    std::iota(out.begin(), out.end(), from);
    return out;
}

// Copies the tensor's floats so a snapshot survives later steps that rewrite the cache.
std::vector<float> values(const OrtValue& value) {
    auto view = ort::read_float_tensor(value);
    return {view->data.begin(), view->data.end()};
}

// A fixture directory name plus the output-name prefix the reference loop reads.
struct VariantCase {
    const char* variant;
    const char* present_prefix;  // what the plain loop reads
};

class GreedySequence : public testing::TestWithParam<VariantCase> {};

TEST_P(GreedySequence, MatchesAPlainRuntimeLoopStepByStep) {
    const VariantCase& param = GetParam();
    QwenEngine engine = open_engine(param.variant);
    // The reference runs the same graphs through a bare runtime loop with the full-attention
    // layout.
    bare::Decoder reference(model_fixtures::model_dir(param.variant), model_fixtures::small_full_attention(),
                            param.present_prefix);

    auto cache = engine.create_empty_kv_cache();
    ASSERT_TRUE(cache) << cache.error().message();
    // The reference starts from caches of the same shapes as the engine's empty one.
    reference.reset_cache(bare::cache_shapes(*cache));

    const std::vector<std::int64_t> positions = iota(prompt.size());
    // The prefill passes all seven ids with positions 0 to 6 and a mask length of 7.
    auto token = engine.forward(prompt, *cache, positions, prompt.size(), true);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(*token, reference.step(prompt, positions, prompt.size(), true, vocab));

    std::vector<std::uint32_t> tokens{*token};
    std::size_t processed = prompt.size();
    // Entry 1 is the second state of layer 0, a linear-attention layer; its values are tracked to
    // prove each step rewrites it.
    std::vector<float> previous_state = values((*cache)[1]);
    for (int step = 0; step < 10; ++step) {
        const std::vector<std::int64_t> ids{tokens.back()};
        // Each step feeds one token at position processed and a mask one longer: the first step
        // uses position 7 and mask length 8.
        const std::int64_t position = static_cast<std::int64_t>(processed);
        ++processed;
        auto next = engine.forward(ids, *cache, std::span(&position, 1), processed, false);
        ASSERT_TRUE(next) << next.error().message();
        ASSERT_EQ(*next, reference.step(ids, {position}, processed, false, vocab)) << "step " << step;
        tokens.push_back(*next);

        // Keys and values grow by one position; the linear-attention states keep their shape and
        // change every step.
        const auto now = bare::cache_shapes(*cache);
        // Twelve entries, two per layer for six layers; entries 4 and 11 are keys or values whose
        // third dimension equals the mask length, entries 0 and 1 fixed-shape states.
        ASSERT_EQ(now.size(), 12u);
        EXPECT_EQ(now[4], (std::vector<std::int64_t>{1, 2, static_cast<std::int64_t>(processed), 8}));
        EXPECT_EQ(now[11], (std::vector<std::int64_t>{1, 2, static_cast<std::int64_t>(processed), 8}));
        EXPECT_EQ(now[0], (std::vector<std::int64_t>{1, 64, 4}));
        EXPECT_EQ(now[1], (std::vector<std::int64_t>{1, 4, 8, 8}));
        std::vector<float> state = values((*cache)[1]);
        EXPECT_NE(state, previous_state) << "step " << step;
        previous_state = std::move(state);
    }
    // A run that repeats one token would not tell the steps apart.
    EXPECT_GT(std::set<std::uint32_t>(tokens.begin(), tokens.end()).size(), 3u);
}

// Each variant is a fixture graph with another output or input layout; the engine's tokens must
// match the reference reading the named prefix.
INSTANTIATE_TEST_SUITE_P(Variants, GreedySequence,
                         testing::Values(VariantCase{"standard", "present"},
                                         VariantCase{"present-key-values", "present_key_values"},
                                         // The decoy present_key_values outputs would derail the sequence if taken.
                                         VariantCase{"dual-present", "present"},
                                         // use_cache_branch is built and released unused.
                                         VariantCase{"no-use-cache-branch", "present"}),
                         [](const auto& test) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so dashes become underscores.
                             std::string name = test.param.variant;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Without this property the sequence test above could not see a wrong cache order, position or
// mask; it guards the fixture.
TEST(TestDecoder, TheGreedyTokenDependsOnCacheOrderPositionsAndMask) {
    QwenEngine engine = open_engine("standard");
    const std::vector<std::int64_t> positions = iota(prompt.size());
    // The token after the prompt's; none when the graph refuses the step.
    auto next_token = [&](std::int64_t position, std::size_t mask_len,
                          bool swap_layers) -> std::optional<std::uint32_t> {
        // A fresh cache per call keeps the perturbed runs independent of each other.
        auto cache = engine.create_empty_kv_cache();
        auto first = engine.forward(prompt, *cache, positions, prompt.size(), true);
        EXPECT_TRUE(first) << first.error().message();
        if (swap_layers) {
            // Layers 0 and 1 carry states of the same shapes: put 1's before 0's.
            auto entries = cache->take_front(cache->size());
            std::swap(entries[0], entries[2]);
            std::swap(entries[1], entries[3]);
            for (auto& entry : entries) cache->push_back(std::move(entry));
        }
        auto next = engine.forward({*first}, *cache, std::span(&position, 1), mask_len, false);
        // A refused step also counts as an outcome different from right.
        if (!next) return std::nullopt;
        return *next;
    };
    const std::int64_t n = static_cast<std::int64_t>(prompt.size());
    // The correct continuation: position 7 and mask length 8 after the seven prompt ids.
    const auto right = next_token(n, prompt.size() + 1, false);
    ASSERT_TRUE(right);
    // Each check changes exactly one input of the correct call.
    EXPECT_NE(next_token(n + 1, prompt.size() + 1, false), right) << "position";
    EXPECT_NE(next_token(n, prompt.size() + 2, false), right) << "mask length";
    EXPECT_NE(next_token(n, prompt.size() + 1, true), right) << "cache order";
}

TEST(DecoderStep, FloatSixteenLogitsFailWithTheRuntimeErrorText) {
    QwenEngine engine = open_engine("float16-logits");
    auto cache = engine.create_empty_kv_cache();
    const std::vector<std::int64_t> positions = iota(prompt.size());
    auto token = engine.forward(prompt, *cache, positions, prompt.size(), true);
    ASSERT_FALSE(token);
    // The pointer in the runtime's error text changes between runs, so only its hex form is
    // matched.
    EXPECT_TRUE(std::regex_match(
        token.error().message(),
        std::regex(
            R"re(Error \{ code: InvalidArgument, message: "Cannot extract Tensor<f32> from Tensor<f16>", ptr: 0x[0-9a-f]+ \})re")))
        << token.error().message();
}

TEST(DecoderStep, NoLogitsOutputIsMissingLogitsAndTheCacheHasGivenUpItsEntries) {
    QwenEngine engine = open_engine("no-logits");
    auto cache = engine.create_empty_kv_cache();
    const std::vector<std::int64_t> positions = iota(prompt.size());
    auto token = engine.forward(prompt, *cache, positions, prompt.size(), true);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "Missing logits");
    // The cache's entries were taken out for the run and are not returned after this failure,
    // unlike the argument refusals below, which leave the size unchanged.
    EXPECT_EQ(cache->size(), 0u);
}

TEST(DecoderStep, ALayerTheGraphLacksFailsForItsMissingPresentOutput) {
    // A seventh layer the graph does not have: its past entries are undeclared inputs, released
    // unused, and nothing refills its slots.
    QwenConfig config = model_fixtures::small_config();
    // layer_types gets a seventh entry too, so loading accepts the layout and only the graph run
    // fails.
    config.text_config.num_hidden_layers = 7;
    config.text_config.layer_types.push_back("linear_attention");
    QwenEngine engine = open_engine("standard", config);
    auto cache = engine.create_empty_kv_cache();
    // Seven layers of two entries each.
    ASSERT_EQ(cache->size(), 14u);
    const std::vector<std::int64_t> positions = iota(prompt.size());
    auto token = engine.forward(prompt, *cache, positions, prompt.size(), true);
    ASSERT_FALSE(token);
    // 6 is the zero-based index of the seventh layer.
    EXPECT_EQ(token.error().message(), "The decoder has no output \"present_conv.6\"");
}

TEST(DecoderStep, RefusesInconsistentArgumentsAndKeepsTheCache) {
    QwenEngine engine = open_engine("standard");
    QwenConfig fewer = model_fixtures::small_config();
    fewer.text_config.num_hidden_layers = 5;
    // shorter's cache holds 5 × 2 = 10 entries, handed to the six-layer engine to trigger the size
    // refusal.
    QwenEngine shorter = open_engine("standard", fewer);

    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> positions;
        bool short_cache;
        const char* message;
    };
    const Case cases[] = {
        {"no ids", {}, {}, false, "A decoder step needs at least one token id"},
        {"positions too short", {1, 2, 3}, {0, 1}, false, "A decoder step over 3 token ids was given 2 positions"},
        {"positions too long", {1}, {0, 1}, false, "A decoder step over 1 token ids was given 2 positions"},
        {"cache too small", {1}, {0}, true, "The KV cache holds 10 entries, but the decoder's 6 layers take 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = (c.short_cache ? shorter : engine).create_empty_kv_cache();
        ASSERT_TRUE(cache);
        const std::size_t before = cache->size();
        // The mask length equals the id count; each case is refused by the argument checks.
        auto token = engine.forward(c.ids, *cache, c.positions, c.ids.size(), true);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message(), c.message);
        // The refusals come before the cache gives up any entries.
        EXPECT_EQ(cache->size(), before);
    }
}

TEST(DecoderStep, FewerLogitsThanTheVocabularyAreRefused) {
    QwenConfig config = model_fixtures::small_config();
    // 7 × 151936 + 1 = 1063553, one more than the prefill's logits.
    config.text_config.vocab_size = 7 * vocab + 1;  // more than the whole prefill's logits
    QwenEngine engine = open_engine("standard", config);
    auto cache = engine.create_empty_kv_cache();
    const std::vector<std::int64_t> positions = iota(prompt.size());
    auto token = engine.forward(prompt, *cache, positions, prompt.size(), true);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "The decoder produced 1063552 logits, fewer than vocab_size 1063553");
}

TEST(DecoderStep, ScoresOnlyTheLastVocabSizeValues) {
    // With a smaller vocabulary the choice is made over the tail of the last row only.
    QwenConfig config = model_fixtures::small_config();
    config.text_config.vocab_size = 1000;
    QwenEngine engine = open_engine("standard", config);
    // No prefix is given, so the reference uses its default.
    bare::Decoder reference(model_fixtures::model_dir("standard"), model_fixtures::small_full_attention());
    auto cache = engine.create_empty_kv_cache();
    reference.reset_cache(bare::cache_shapes(*cache));
    const std::vector<std::int64_t> positions = iota(prompt.size());
    auto token = engine.forward(prompt, *cache, positions, prompt.size(), true);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(*token, reference.step(prompt, positions, prompt.size(), true, 1000));
    // The returned id indexes the last 1000 values of the final row, hence stays below 1000.
    EXPECT_LT(*token, 1000u);
}

}  // namespace
