/*
 * Checks how QwenConfig::from_file turns a JSON model config into typed settings: which fields it
 * reads and which extra keys it skips, which other shapes it accepts (a null vision section, list
 * or string end-of-sequence ids, a positional array), and how it refuses bad input with a message
 * naming the rule, line and column. The ConfigFile fixture gives each test a scratch directory and
 * writes every candidate text to the same config.json before loading it. Variants come from
 * with_line, which swaps one line of the 32-line base, so expected line numbers count within
 * kBaseLines. Operating-system errors are checked to come back unchanged.
 */
#include <tarnwick_core/config.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tarnwick_core::config::QwenConfig;

// One member per line, so positions in expectations read as "line N, end of that text".
const std::vector<std::string> kBaseLines = {
    "{",
    R"("model_type": "qwen3_5",)",
    R"("text_config": {)",
    R"("num_hidden_layers": 2,)",
    R"("num_key_value_heads": 2,)",
    R"("hidden_size": 2048,)",
    R"("vocab_size": 1000,)",
    R"("eos_token_id": 5,)",
    R"("num_attention_heads": 16,)",
    R"("layer_types": ["linear_attention", "full_attention"],)",
    R"("linear_num_key_heads": 4,)",
    R"("linear_key_head_dim": 8,)",
    R"("linear_num_value_heads": 4,)",
    R"("linear_value_head_dim": 8,)",
    R"("linear_conv_kernel_dim": 4,)",
    R"("head_dim": null,)",
    R"("extra_text": {"deep": [1, 2, {"x": null}]})",
    "},",
    R"("vision_config": {)",
    R"("depth": 2,)",
    R"("hidden_size": 64,)",
    R"("patch_size": 16,)",
    R"("temporal_patch_size": 2,)",
    R"("num_heads": 4,)",
    R"("spatial_merge_size": 2,)",
    R"("extra_vision": true)",
    "},",
    R"("image_token_id": 151655,)",
    R"("vision_start_token_id": 151652,)",
    R"("vision_end_token_id": 151653,)",
    R"("architectures": ["X"])",
    "}",
};

// Fixture whose helpers all go through the file system, so from_file is exercised on real files.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name joins gtest's random seed and the current test's name, so each test
        // of this fixture gets its own directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("tarnwick_config_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // create_directories also makes missing parents and does nothing when the directory
        // already exists.
        std::filesystem::create_directories(dir_);
    }
    // remove_all deletes config.json and anything else left in the directory, whether the test
    // passed or failed.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    tarnwick::Result<QwenConfig> load(const std::string& text) {
        const auto path = dir_ / "config.json";
        // Binary mode lets bytes such as the "\r\n" of the positional case reach the parser
        // unchanged; the temporary stream is closed, and the file flushed, at the end of this
        // statement, before from_file reads it.
        std::ofstream(path, std::ios::binary) << text;
        return QwenConfig::from_file(path);
    }

    // The base file with 1-based line `line` replaced.
    static std::string with_line(std::size_t line, const std::string& replacement) {
        std::string out;
        for (std::size_t i = 0; i < kBaseLines.size(); ++i) {
            // Every line, the last included, gets a newline, so base() ends in "}\n"; the
            // trailing-character cases rely on this when they cut its last two characters.
            out += i + 1 == line ? replacement : kBaseLines[i];
            out += '\n';
        }
        return out;
    }
    static std::string base() { return with_line(0, ""); }

    std::string error_of(const std::string& text) {
        auto result = load(text);
        // Success maps to "ok", so one string comparison covers both outcomes.
        return result ? std::string("ok") : result.error().message();
    }

    // Created in SetUp and removed in TearDown; load always writes config.json inside it.
    std::filesystem::path dir_;
};

// The base file loads with extra_text, extra_vision and architectures present, so unknown keys are
// skipped at any depth.
TEST_F(ConfigFile, ReadsEveryFieldAndIgnoresExtraKeys) {
    auto config = load(base());
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->model_type, "qwen3_5");
    const auto& text = config->text_config;
    EXPECT_EQ(text.num_hidden_layers, 2u);
    EXPECT_EQ(text.num_key_value_heads, 2u);
    EXPECT_EQ(text.hidden_size, 2048u);
    EXPECT_EQ(text.vocab_size, 1000u);
    // eos_token_id is kept as the raw JSON value, compared here with the integer 5.
    EXPECT_EQ(text.eos_token_id, nlohmann::json(5));
    EXPECT_EQ(text.num_attention_heads, 16u);
    EXPECT_EQ(text.layer_types, (std::vector<std::string>{"linear_attention", "full_attention"}));
    EXPECT_EQ(text.linear_num_key_heads, 4u);
    EXPECT_EQ(text.linear_key_head_dim, 8u);
    EXPECT_EQ(text.linear_num_value_heads, 4u);
    EXPECT_EQ(text.linear_value_head_dim, 8u);
    EXPECT_EQ(text.linear_conv_kernel_dim, 4u);
    // A null head_dim loads as absent; the effective value, 128, matches hidden_size 2048 over 16
    // attention heads.
    EXPECT_FALSE(text.head_dim);
    EXPECT_EQ(text.effective_head_dim(), 128u);
    EXPECT_EQ(text.layer_type(1), "full_attention");
    ASSERT_TRUE(config->vision_config);
    EXPECT_EQ(config->vision_config->depth, 2u);
    EXPECT_EQ(config->vision_config->hidden_size, 64u);
    EXPECT_EQ(config->vision_config->patch_size, 16u);
    EXPECT_EQ(config->vision_config->temporal_patch_size, 2u);
    EXPECT_EQ(config->vision_config->num_heads, 4u);
    EXPECT_EQ(config->vision_config->spatial_merge_size, 2u);
    EXPECT_EQ(config->image_token_id, 151655u);
    EXPECT_EQ(config->vision_start_token_id, 151652u);
    EXPECT_EQ(config->vision_end_token_id, 151653u);
}

TEST_F(ConfigFile, OptionalValuesAndOtherShapesThatLoad) {
    // The vision section becomes null and the old vision lines become the body of an unknown
    // "ignored" object, so the braces still balance.
    auto no_vision = load(with_line(19, R"("vision_config": null, "ignored": {)"));
    ASSERT_TRUE(no_vision) << no_vision.error().message();
    EXPECT_FALSE(no_vision->vision_config);

    auto head_dim = load(with_line(9, R"("num_attention_heads": 0,)") + "");
    ASSERT_FALSE(head_dim);  // no head dimension for the full_attention layer
    // An explicit head_dim wins over the 128 derived in the base file.
    auto explicit_head_dim = load(with_line(16, R"("head_dim": 256,)"));
    ASSERT_TRUE(explicit_head_dim);
    EXPECT_EQ(explicit_head_dim->text_config.effective_head_dim(), 256u);

    auto list_eos = load(with_line(8, R"("eos_token_id": [151645, 151643],)"));
    ASSERT_TRUE(list_eos);
    EXPECT_EQ(list_eos->text_config.eos_token_id, nlohmann::json::parse("[151645,151643]"));
    auto text_eos = load(with_line(8, R"("eos_token_id": "<|im_end|>",)"));
    ASSERT_TRUE(text_eos);
    EXPECT_EQ(text_eos->text_config.eos_token_id, nlohmann::json("<|im_end|>"));

    // 4294967295 is the largest 32-bit unsigned value; one more is refused among the refusal
    // cases.
    auto max_id = load(with_line(28, R"("image_token_id": 4294967295,)"));
    ASSERT_TRUE(max_id);
    EXPECT_EQ(max_id->image_token_id, 4294967295u);

    // Three layer types for two hidden layers still load; only a shorter list is refused.
    auto longer_layers = load(with_line(10, R"("layer_types": ["full_attention", "linear_attention", "x"],)"));
    EXPECT_TRUE(longer_layers);

    // The thirteen TextConfig values in field order; num_attention_heads is 0, yet this loads,
    // since neither listed layer is full_attention.
    const std::string text_array = R"([2,2,2048,1000,null,0,["linear_attention","other"],1,1,1,1,1,null])";
    // The whole config may be a positional array: model_type, text_config, then four nulls for the
    // remaining fields; trailing whitespace, carriage return included, is accepted.
    auto positional = load(R"(["qwen", )" + text_array + ", null, null, null, null]\n\n \t\r\n");
    ASSERT_TRUE(positional) << positional.error().message();
    EXPECT_EQ(positional->model_type, "qwen");
    EXPECT_EQ(positional->text_config.layer_types[1], "other");
    EXPECT_FALSE(positional->text_config.eos_token_id);
    EXPECT_FALSE(positional->vision_config);
    EXPECT_FALSE(positional->image_token_id);
    EXPECT_FALSE(positional->vision_end_token_id);
}

TEST_F(ConfigFile, RefusalsNameTheRuleAndPosition) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string text_prefix =
        R"({"model_type":"m","text_config":[2,2,2048,1000,null,16,["full_attention"],1,1,1,1,1)";
    const std::vector<Case> cases = {
        {with_line(22, R"("patch_size": 16.0,)"),
         "invalid type: floating point `16.0`, expected u64 at line 22 column 19"},
        {with_line(4, R"("num_hidden_layers": -1,)"), "invalid value: integer `-1`, expected u64 at line 4 column 24"},
        {with_line(28, R"("image_token_id": 4294967296,)"),
         "invalid value: integer `4294967296`, expected u32 at line 28 column 29"},
        {with_line(16, R"("head_dim": null, "head_dim": 256,)"), "duplicate field `head_dim` at line 16 column 29"},
        {with_line(2, R"("model_type": null,)"), "invalid type: null, expected a string at line 2 column 18"},
        {with_line(3, R"("text_config": "x",)"),
         R"(invalid type: string "x", expected struct TextConfig at line 3 column 18)"},
        {with_line(10, R"("layer_types": "full_attention",)"),
         R"(invalid type: string "full_attention", expected a sequence at line 10 column 31)"},
        {with_line(10, R"("layer_types": [1],)"), "invalid type: integer `1`, expected a string at line 10 column 18"},
        {with_line(19, R"("vision_config": 3, "x": {)"),
         "invalid type: integer `3`, expected struct VisionConfig at line 19 column 19"},
        {R"({"vision_config": null})", "missing field `model_type` at line 1 column 23"},
        {text_prefix + "]}", "invalid length 12, expected struct TextConfig with 13 elements at line 1 column " +
                                 std::to_string(text_prefix.size() + 1)},
        {text_prefix + ",null,7]}", "trailing characters at line 1 column " + std::to_string(text_prefix.size() + 7)},
        {text_prefix + ",null,]}", "trailing comma at line 1 column " + std::to_string(text_prefix.size() + 7)},
        {base() + "\n\nx", "trailing characters at line 35 column 1"},
        {base().substr(0, base().size() - 2) + "}x", "trailing characters at line 32 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {with_line(8, R"("eos_token_id": )" + std::string(126, '[') + std::string(126, ']') + ","),
         "recursion limit exceeded at line 8 column 142"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.text), c.expected) << c.text;
    }
    // 126 nested arrays inside the two enclosing objects are refused at the 126th bracket, column
    // 16 + 126 = 142; one level fewer loads.
    EXPECT_EQ(error_of(with_line(8, R"("eos_token_id": )" + std::string(125, '[') + std::string(125, ']') + ",")),
              "ok");
}

TEST_F(ConfigFile, RefusesLayoutsTheEngineCannotServe) {
    // Fewer layer types than num_hidden_layers is refused.
    EXPECT_EQ(error_of(with_line(10, R"("layer_types": ["linear_attention"],)")),
              "layer_types lists 1 layer types but num_hidden_layers is 2");
    // Layer 1 is the base file's full_attention entry, which needs a head dimension from either
    // head_dim or num_attention_heads.
    EXPECT_EQ(error_of(with_line(9, R"("num_attention_heads": 0,)")),
              "Layer 1 uses full attention, but head_dim is absent and num_attention_heads is 0");
    // Only linear-attention layers: the head dimension is never needed.
    std::string linear_only = with_line(9, R"("num_attention_heads": 0,)");
    linear_only.replace(linear_only.find(kBaseLines[9]), kBaseLines[9].size(),
                        R"("layer_types": ["linear_attention", "linear_attention", "full_attention"],)");
    EXPECT_EQ(error_of(linear_only), "ok");
    // A layer type the engine does not know loads; the cache and the step refuse it.
    EXPECT_EQ(error_of(with_line(10, R"("layer_types": ["linear_attention", "sliding_attention"],)")), "ok");
}

// Messages and codes come straight from the operating system, 2 for a missing file and 21 for a
// directory, and the missing-file error carries no added causes.
TEST_F(ConfigFile, OperatingSystemErrorsComeBackAsTheyAre) {
    auto missing = QwenConfig::from_file(dir_ / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    EXPECT_TRUE(missing.error().causes().empty());
    auto directory = QwenConfig::from_file(dir_);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
}

}  // namespace
