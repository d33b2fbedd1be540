// The prefill with an image: spliced embeddings, three-row positions and the decoder run.

#include "bare_ort_decoder.hpp"
#include "model_fixtures.hpp"

#include <tarnwick_core/model/engine.hpp>
#include <tarnwick_core/model/multimodal.hpp>

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace {

using tarnwick_core::config::QwenConfig;
using tarnwick_core::model::QwenEngine;
using tarnwick_core::model::splice_image_embeddings;
using tarnwick_core::model::vision_positions;
namespace ort = tarnwick_core::model::ort;
using Row = std::vector<std::int64_t>;

Row concat(std::initializer_list<Row> parts) {
    Row out;
    for (const Row& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Half-open: range(6, 12) is 6, 7, …, 11.
Row range(std::int64_t from, std::int64_t to) {
    Row out(static_cast<std::size_t>(to - from));
    std::iota(out.begin(), out.end(), from);
    return out;
}

TEST(VisionPositions, RowsAndLastPosition) {
    struct Case {
        const char* name;
        std::size_t placeholder;
        std::array<std::int64_t, 3> grid;
        std::int64_t merge;
        std::size_t length;
        Row temporal, height, width;
        std::int64_t last;
    };
    // In the first case the 4 × 6 grid merged by 2 becomes 1 × 2 × 3, so indices 3 to 8 hold image
    // positions. Temporal is all 3, height is 3 plus row {3,3,3,4,4,4}, and width is 3 plus column
    // {3,4,5,3,4,5}. Text after the image resumes at 3 + max(1, 2, 3) = 6 and runs to 11, the last
    // position.
    const Case cases[] = {
        {"image inside text",
         3,
         {1, 4, 6},
         2,
         15,
         concat({{0, 1, 2}, Row(6, 3), range(6, 12)}),
         concat({{0, 1, 2, 3, 3, 3, 4, 4, 4}, range(6, 12)}),
         concat({{0, 1, 2, 3, 4, 5, 3, 4, 5}, range(6, 12)}),
         11},
        {"image last",
         3,
         {1, 4, 6},
         2,
         9,
         concat({{0, 1, 2}, Row(6, 3)}),
         {0, 1, 2, 3, 3, 3, 4, 4, 4},
         {0, 1, 2, 3, 4, 5, 3, 4, 5},
         5},
        {"more image rows than the grid takes", 0, {1, 2, 2}, 2, 3, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, 2},
        {"two frames", 1, {2, 2, 4}, 2, 6, {0, 1, 1, 2, 2, 3}, {0, 1, 1, 1, 1, 3}, {0, 1, 2, 1, 2, 3}, 3},
        {"grid that merges to nothing", 2, {1, 1, 1}, 2, 4, {0, 1, 3, 4}, {0, 1, 3, 4}, {0, 1, 3, 4}, 4},
        {"nothing after an empty grid", 2, {1, 1, 1}, 2, 2, {0, 1}, {0, 1}, {0, 1}, 1},
    };
    // The other cases follow the same rule. Two frames place (1,1,1), (1,1,2), (2,1,1) and (2,1,2)
    // from index 1 and resume text at 1 + 2 = 3. A 1 × 1 × 1 grid merges to no positions, and text
    // resumes at placeholder + 1. The last position is the largest final value of the three rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto positions = vision_positions(c.placeholder, c.grid, c.merge, c.length);
        ASSERT_TRUE(positions) << positions.error().message();
        // rows is flattened as the temporal row, then height, then width, each with one entry per
        // embedding.
        EXPECT_EQ(positions->rows, concat({c.temporal, c.height, c.width}));
        EXPECT_EQ(positions->last_position, c.last);
    }
}

TEST(VisionPositions, RefusesWhatCannotBePlaced) {
    struct Case {
        std::size_t placeholder;
        std::array<std::int64_t, 3> grid;
        std::int64_t merge;
        std::size_t length;
        const char* message;
    };
    // The refusals are a zero merge size; a grid needing 6 positions when index 3 of 8 leaves 5; a
    // negative dimension; dimensions whose product, 2^120, exceeds any 64-bit integer; and a
    // placeholder past the end. A placeholder equal to the length is accepted above.
    const Case cases[] = {
        {3, {1, 4, 6}, 0, 15, "Invalid spatial merge size 0"},
        {3,
         {1, 4, 6},
         2,
         8,
         "The image grid (1, 4, 6) merged by 2 needs 6 positions, but only 5 embeddings are left from "
         "index 3 on"},
        {0, {1, -4, 6}, 2, 15, "Invalid image grid (1, -4, 6)"},
        {0,
         {1LL << 40, 1LL << 40, 1LL << 40},
         1,
         15,
         "The image grid (1099511627776, 1099511627776, "
         "1099511627776) is too large"},
        {16, {1, 4, 6}, 2, 15, "Image placeholder index 16 is past the 15 embeddings"},
    };
    for (const Case& c : cases) {
        auto positions = vision_positions(c.placeholder, c.grid, c.merge, c.length);
        ASSERT_FALSE(positions);
        EXPECT_EQ(positions.error().message(), c.message);
    }
}

TEST(SpliceImageEmbeddings, ReplacesOnlyThePlaceholderRow) {
    const std::vector<float> text{0, 0, 1, 1, 2, 2, 3, 3};  // four rows of width 2
    const std::vector<float> image{9, 8, 7, 6, 5, 4};
    // Row 1 of four two-wide rows is replaced by the three image rows, giving six rows. An empty
    // image at index 0 just removes the placeholder row.
    auto spliced = splice_image_embeddings(text, 2, 1, image);
    ASSERT_TRUE(spliced);
    EXPECT_EQ(*spliced, (std::vector<float>{0, 0, 9, 8, 7, 6, 5, 4, 2, 2, 3, 3}));
    auto last = splice_image_embeddings(text, 2, 3, image);
    EXPECT_EQ(*last, (std::vector<float>{0, 0, 1, 1, 2, 2, 9, 8, 7, 6, 5, 4}));
    auto nothing = splice_image_embeddings(text, 2, 0, {});
    EXPECT_EQ(*nothing, (std::vector<float>{1, 1, 2, 2, 3, 3}));

    // The errors are width 0, index 4 equal to the row count, and 3 values that do not divide into
    // rows of 2.
    EXPECT_EQ(splice_image_embeddings(text, 0, 0, image).error().message(), "The embedding width is 0");
    EXPECT_EQ(splice_image_embeddings(text, 2, 4, image).error().message(),
              "Image placeholder index 4 is past the 4 embedded tokens");
    EXPECT_EQ(splice_image_embeddings(text, 2, 0, std::vector<float>{1, 2, 3}).error().message(),
              "The image embeddings hold 3 values, not a whole number of rows of width 2");
}

// These match small_config's vocab_size and image_token_id.
constexpr std::size_t vocab = 151936;
constexpr std::int64_t placeholder_id = 151655;
// Ten ids, placeholders at 3 and 7: only the first one becomes the image.
const std::vector<std::int64_t> prompt{151644,         872, 151652, placeholder_id, 151653, 198, 9707,
                                       placeholder_id, 11,  1879};

std::vector<float> random_image_rows(std::size_t rows, std::size_t width) {
    // The fixed seed 7 means the same arguments always give the same rows, so the reference and
    // the engine see one image.
    std::mt19937 gen(7);
    std::normal_distribution<float> normal;
    std::vector<float> out(rows * width);
    for (float& v : out) v = normal(gen);
    return out;
}

// The reference: splice and positions written out by hand for the (1, 4, 6) grid at index 3.
std::vector<std::uint32_t> reference_tokens(const std::vector<float>& image, int decode_steps) {
    bare::Decoder reference(model_fixtures::model_dir("standard"), model_fixtures::small_full_attention());
    auto engine = QwenEngine::create(model_fixtures::model_dir("standard"), model_fixtures::small_config());
    // The engine is used only for the empty cache's shapes, so the bare decoder starts from a
    // cache shaped like the engine's.
    reference.reset_cache(bare::cache_shapes(*engine->create_empty_kv_cache()));

    std::vector<std::int64_t> ids = prompt;
    std::vector<std::int64_t> shape;
    std::vector<float> text = reference.embed(ids, shape);
    // Rows are hidden_size 32 wide: the three text rows before the placeholder, then the six image
    // rows, then text from row 4 on. The placeholder's own row is dropped, leaving 15 rows.
    std::vector<float> spliced(text.begin(), text.begin() + 3 * 32);
    spliced.insert(spliced.end(), image.begin(), image.end());
    spliced.insert(spliced.end(), text.begin() + 4 * 32, text.end());
    // Hand-written positions for the (1, 4, 6) grid at index 3, the same rows as the first
    // VisionPositions case.
    Row rows = concat({{0, 1, 2},
                       Row(6, 3),
                       range(6, 12),
                       {0, 1, 2, 3, 3, 3, 4, 4, 4},
                       range(6, 12),
                       {0, 1, 2, 3, 4, 5, 3, 4, 5},
                       range(6, 12)});
    std::vector<std::uint32_t> tokens{reference.decode(spliced, {1, 15, 32}, rows, 15, false, vocab)};
    for (int step = 0; step < decode_steps; ++step) {
        // Decode steps continue at position 12, the last position 11 plus 1, with the fourth
        // argument growing from 16 in step with the engine loop below.
        tokens.push_back(reference.step({tokens.back()}, {12 + step}, 16 + step, false, vocab));
    }
    return tokens;
}

TEST(ForwardWithVision, MatchesAPlainRuntimeLoopAndReturnsTheLastPosition) {
    const std::vector<float> image = random_image_rows(6, 32);
    const std::vector<std::uint32_t> expected = reference_tokens(image, 4);

    // Without vision settings the merge size is 2 all the same.
    QwenConfig no_vision = model_fixtures::small_config();
    no_vision.vision_config.reset();
    for (QwenConfig config : {model_fixtures::small_config(), no_vision}) {
        auto engine = QwenEngine::create(model_fixtures::model_dir("standard"), config);
        ASSERT_TRUE(engine) << engine.error().message();
        auto cache = engine->create_empty_kv_cache();
        // Ten ids minus the placeholder at 3 plus six image rows make 15 embeddings; the id at
        // index 7 stays an ordinary token.
        auto prefill = engine->forward_with_vision(prompt, image, {1, 4, 6}, {3, 7}, *cache);
        ASSERT_TRUE(prefill) << prefill.error().message();
        EXPECT_EQ(prefill->last_position, 11);
        // Entry 4 is layer 2, the first full-attention layer, because each earlier linear layer
        // holds two entries. After the prefill its keys span 15 positions: {1, 2 kv heads, 15,
        // head_dim 8}.
        EXPECT_EQ(bare::cache_shapes(*cache)[4], (std::vector<std::int64_t>{1, 2, 15, 8}));

        std::vector<std::uint32_t> tokens{prefill->next_token};
        for (int step = 0; step < 4; ++step) {
            const std::int64_t position = prefill->last_position + 1 + step;
            auto next = engine->forward({tokens.back()}, *cache, std::span(&position, 1),
                                        static_cast<std::size_t>(16 + step), false);
            ASSERT_TRUE(next) << next.error().message();
            tokens.push_back(*next);
        }
        EXPECT_EQ(tokens, expected);
    }
}

TEST(ForwardWithVision, RefusesInconsistentArgumentsAndKeepsTheCache) {
    const std::vector<float> image = random_image_rows(6, 32);
    QwenConfig zero_merge = model_fixtures::small_config();
    zero_merge.vision_config->spatial_merge_size = 0;
    struct Case {
        const char* name;
        QwenConfig config;
        std::vector<std::int64_t> ids;
        std::vector<float> image;
        std::vector<std::size_t> positions;
        const char* message;
    };
    // Engine creation succeeds for every case, even with merge size 0. The call must fail with the
    // given message and leave all twelve cache entries in place.
    const Case cases[] = {
        {"no ids", model_fixtures::small_config(), {}, image, {0}, "A decoder step needs at least one token id"},
        {"no placeholder",
         model_fixtures::small_config(),
         prompt,
         image,
         {},
         "No image placeholder position was given"},
        {"placeholder past the ids",
         model_fixtures::small_config(),
         prompt,
         image,
         {10},
         "Image placeholder index 10 is past the 10 token ids"},
        {"merge size 0", zero_merge, prompt, image, {3}, "spatial_merge_size is 0"},
        {"ragged image rows",
         model_fixtures::small_config(),
         prompt,
         std::vector<float>(image.begin(), image.end() - 1),
         {3},
         "The image embeddings hold 191 values, not a whole number of rows of width 32"},
        {"fewer image rows than the grid",
         model_fixtures::small_config(),
         {1, 2, placeholder_id},
         random_image_rows(5, 32),
         {2},
         "The image grid (1, 4, 6) merged by 2 needs 6 positions, but only 5 embeddings are left "
         "from index 2 on"},
    };
    // In the ragged case, 191 is 6 × 32 − 1 values. With ids {1, 2, placeholder} and five image
    // rows, 5 embeddings remain from index 2, while the grid needs 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = QwenEngine::create(model_fixtures::model_dir("standard"), c.config);
        ASSERT_TRUE(engine) << engine.error().message();
        auto cache = engine->create_empty_kv_cache();
        auto prefill = engine->forward_with_vision(c.ids, c.image, {1, 4, 6}, c.positions, *cache);
        ASSERT_FALSE(prefill);
        EXPECT_EQ(prefill.error().message(), c.message);
        EXPECT_EQ(cache->size(), 12u);
    }
}

}  // namespace
