// Engine construction, the runtime error text, and the empty KV cache.

#include "model_fixtures.hpp"

#include <tarnwick_core/model/engine.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <numeric>
#include <regex>
#include <sstream>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tarnwick_core::config::QwenConfig;
using tarnwick_core::model::KvCache;
using tarnwick_core::model::QwenEngine;
namespace ort = tarnwick_core::model::ort;
using model_fixtures::ScratchDir;

// Group 1 captures the error-code name and group 2 the escaped message. The trailing address
// changes from run to run, so it is matched only as hex digits, and tests compare the two groups
// rather than the whole text.
const std::regex runtime_error_text(R"re(Error \{ code: (\w+), message: "(.*)", ptr: 0x[0-9a-f]+ \})re");

// Puts a backslash before every regex metacharacter, because `$&` in the replacement stands for
// the matched character. A path such as /tmp/a.b becomes /tmp/a\.b and can then sit inside a
// pattern and match literally.
std::string regex_escape(const std::string& text) {
    return std::regex_replace(text, std::regex(R"re([.^$|()\[\]{}*+?\\])re"), R"(\$&)");
}

TEST(RuntimeErrorText, IsTheDebugFormWithEscapedMessageAndStatusAddress) {
    const tarnwick::Error error = ort::make_error(ORT_INVALID_ARGUMENT, "bad \"name\" in C:\\dir\n\tnext\x01");
    EXPECT_TRUE(std::regex_match(
        error.message(),
        std::regex(
            R"re(Error \{ code: InvalidArgument, message: "bad \\"name\\" in C:\\\\dir\\n\\tnext\\u\{1\}", ptr: 0x[0-9a-f]+ \})re")))
        << error.message();
    EXPECT_TRUE(error.causes().empty());
}

TEST(RuntimeErrorText, NamesEveryErrorCode) {
    const char* const names[] = {"Ok",          "GenericFailure", "InvalidArgument",  "NoSuchFile",
                                 "NoModel",     "EngineError",    "RuntimeException", "InvalidProtobuf",
                                 "ModelLoaded", "NotImplemented", "InvalidGraph",     "ExecutionProviderFailure"};
    // The array is indexed by the value cast to OrtErrorCode, so each name must sit at its numeric
    // code, for example 2 at InvalidArgument. The bound 12 is the array's length.
    for (int code = 0; code < 12; ++code) {
        EXPECT_EQ(ort::error_code_name(static_cast<OrtErrorCode>(code)), names[code]) << code;
    }
}

// Captures what the process writes to standard output while `body` runs.
template <class Body>
std::string captured_stdout(Body body) {
    // Flushes first so text already buffered by stdio goes to the real output and not into the
    // capture.
    std::fflush(stdout);
    // mkstemp overwrites the XXXXXX in this buffer, so path then names the created file, which is
    // read back and removed below.
    char path[] = "/tmp/tarnwick-stdout-XXXXXX";
    const int file = ::mkstemp(path);
    // Keeps a duplicate of descriptor 1 so it can be restored afterwards. Redirecting the
    // descriptor rather than the stdio stream also catches output written to it directly.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    body();
    // Flushing before descriptor 1 is restored pushes the body's buffered stdio text into the
    // file; without it that text would reach the terminal later.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The file is read through a new stream by name while its own descriptor is still open; only
    // then is the descriptor closed and the file deleted.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(file);
    std::remove(path);
    return text;
}

TEST(RuntimeLog, SessionCreationMessagesReachTheLogUnderTheirOwnTarget) {
    // The default level is INFO: the runtime's informational messages show, its verbose ones not.
    const std::string out = captured_stdout([] {
        auto engine = QwenEngine::create(model_fixtures::model_dir("no-vision"), model_fixtures::small_config());
        EXPECT_TRUE(engine) << engine.error().message();
    });
    // Every line must have three space-separated fields before a colon: a leading field, then the
    // level (group 1), then the target (group 2). The rest of the line is free text.
    const std::regex line(R"re(\S+ +(\S+) (\S+): .*)re");
    std::size_t info = 0;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        // Strips ANSI colour sequences such as ESC[32m, which would otherwise sit inside the level
        // field and break the match.
        text = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
        std::smatch match;
        // ASSERT stops at the first line not in the expected form, so every captured line must be
        // a log line.
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        EXPECT_EQ(match[2], "ort") << text;
        EXPECT_NE(match[1], "TRACE") << text;
        if (match[1] == "INFO") ++info;
    }
    EXPECT_GT(info, 0u) << out;
}

// --- construction ---------------------------------------------------------------------------

TEST(EngineCreate, MissingEmbeddingGraphFailsWithNoSuchFileNamingThePathAsWritten) {
    // Only the decoder graph is linked, so the embedding graph is the missing one the error must
    // name; the optional vision graph is absent as well.
    ScratchDir dir;
    dir.link_graph("standard", "decoder_model_merged_q4.onnx");
    // The path goes in unchanged: no normalisation of "." components.
    const std::filesystem::path written = dir.path() / ".";
    auto engine = QwenEngine::create(written, model_fixtures::small_config());
    ASSERT_FALSE(engine);
    // The expected path keeps the "." component, as in <dir>/./onnx/embed_tokens_q4.onnx;
    // regex_escape turns its dots into literals.
    const std::string expected_path = (written / "onnx" / "embed_tokens_q4.onnx").string();
    EXPECT_TRUE(std::regex_match(engine.error().message(),
                                 std::regex("Error \\{ code: NoSuchFile, message: \"File at `" +
                                            regex_escape(expected_path) + "` does not exist\", ptr: 0x[0-9a-f]+ \\}")))
        << engine.error().message();
    EXPECT_TRUE(engine.error().causes().empty());
}

TEST(EngineCreate, MissingDecoderGraphFailsNamingIt) {
    // The embedding and vision graphs are present and only the decoder is missing, so the error
    // names the decoder's path.
    ScratchDir dir;
    dir.link_graph("standard", "embed_tokens_q4.onnx");
    dir.link_graph("standard", "vision_encoder_fp16.onnx");
    auto engine = QwenEngine::create(dir.path(), model_fixtures::small_config());
    ASSERT_FALSE(engine);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(engine.error().message(), match, runtime_error_text));
    EXPECT_EQ(match[1], "NoSuchFile");
    EXPECT_EQ(match[2],
              "File at `" + (dir.path() / "onnx" / "decoder_model_merged_q4.onnx").string() + "` does not exist");
}

// The runtime opens a graph blocking: a named pipe in its place once stalled start-up for ever.
TEST(EngineCreate, GraphThatIsNoRegularFileFailsWithoutWaiting) {
    // Each of the three graphs takes a turn as the hostile entry while the other two are linked
    // from the standard model, so only that entry can cause the failure. Two kinds times three
    // graphs make six runs, each in a fresh directory.
    const char* const graphs[] = {"embed_tokens_q4.onnx", "decoder_model_merged_q4.onnx", "vision_encoder_fp16.onnx"};
    const struct {
        const char* kind;
        const char* reason;
        // The captureless lambdas below convert to this pointer. The character-device case is a
        // symbolic link to /dev/zero, which the check follows to the device.
        void (*make)(const std::filesystem::path&);
    } kinds[] = {
        {"named pipe", "Is a named pipe, not a regular file",
         [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"character device", "Is a character device, not a regular file",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
    for (const char* hostile : graphs) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(hostile) + " as " + kind.kind);
            ScratchDir dir;
            for (const char* graph : graphs) {
                if (std::string_view(graph) != hostile) dir.link_graph("standard", graph);
            }
            const auto path = dir.path() / "onnx" / hostile;
            kind.make(path);
            auto engine = QwenEngine::create(dir.path(), model_fixtures::small_config());
            ASSERT_FALSE(engine);
            std::smatch match;
            ASSERT_TRUE(std::regex_match(engine.error().message(), match, runtime_error_text))
                << engine.error().message();
            // Such entries still carry the NoSuchFile code, but the message says the file cannot
            // be opened and gives the reason from the kinds table.
            EXPECT_EQ(match[1], "NoSuchFile");
            EXPECT_EQ(match[2], "File at `" + path.string() + "` cannot be opened: " + kind.reason);
        }
    }
}

TEST(EngineCreate, VisionEncoderIsOptional) {
    ScratchDir dir;
    dir.link_graph("standard", "embed_tokens_q4.onnx");
    dir.link_graph("standard", "decoder_model_merged_q4.onnx");
    // With no vision file at all, construction succeeds and reports no vision encoder.
    auto without = QwenEngine::create(dir.path(), model_fixtures::small_config());
    ASSERT_TRUE(without) << without.error().message();
    EXPECT_FALSE(without->has_vision_encoder());

    // A dangling link fails the metadata lookup, which means "absent" as well.
    std::filesystem::create_symlink(dir.path() / "nowhere.onnx", dir.path() / "onnx" / "vision_encoder_fp16.onnx");
    auto dangling = QwenEngine::create(dir.path(), model_fixtures::small_config());
    ASSERT_TRUE(dangling) << dangling.error().message();
    EXPECT_FALSE(dangling->has_vision_encoder());

    auto with = QwenEngine::create(model_fixtures::model_dir("standard"), model_fixtures::small_config());
    ASSERT_TRUE(with) << with.error().message();
    EXPECT_TRUE(with->has_vision_encoder());
}

// An entry under the vision name that exists but cannot be loaded (empty, garbage bytes or a
// directory) is an error, unlike an absent one. Its code is something other than NoSuchFile and
// its message names the file.
TEST(EngineCreate, AnUnusableVisionEncoderFailsConstruction) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"empty file", [](const std::filesystem::path& p) { std::ofstream(p).flush(); }},
        {"corrupt file", [](const std::filesystem::path& p) { std::ofstream(p) << "not an onnx graph"; }},
        {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.link_graph("standard", "embed_tokens_q4.onnx");
        dir.link_graph("standard", "decoder_model_merged_q4.onnx");
        c.make(dir.path() / "onnx" / "vision_encoder_fp16.onnx");
        auto engine = QwenEngine::create(dir.path(), model_fixtures::small_config());
        ASSERT_FALSE(engine);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(engine.error().message(), match, runtime_error_text)) << engine.error().message();
        EXPECT_NE(match[1], "NoSuchFile");
        EXPECT_NE(match[2].str().find("vision_encoder_fp16.onnx"), std::string::npos) << match[2];
    }
}

TEST(TestModels, ConfigFileDescribesTheGraphsAsTheFixturesAssume) {
    for (const char* variant : {"standard", "no-vision"}) {
        SCOPED_TRACE(variant);
        auto config = QwenConfig::from_file(model_fixtures::model_dir(variant) / "config.json");
        ASSERT_TRUE(config) << config.error().message();
        const QwenConfig expected = model_fixtures::small_config();
        const auto& t = config->text_config;
        const auto& e = expected.text_config;
        EXPECT_EQ(t.layer_types, e.layer_types);
        // std::tie compares all eleven listed fields as one tuple, so a single EXPECT covers them
        // and a mismatch prints both tuples.
        EXPECT_EQ(std::tie(t.num_hidden_layers, t.num_key_value_heads, t.hidden_size, t.vocab_size,
                           t.num_attention_heads, t.linear_num_key_heads, t.linear_key_head_dim,
                           t.linear_num_value_heads, t.linear_value_head_dim, t.linear_conv_kernel_dim, t.head_dim),
                  std::tie(e.num_hidden_layers, e.num_key_value_heads, e.hidden_size, e.vocab_size,
                           e.num_attention_heads, e.linear_num_key_heads, e.linear_key_head_dim,
                           e.linear_num_value_heads, e.linear_value_head_dim, e.linear_conv_kernel_dim, e.head_dim));
        EXPECT_EQ(config->vision_config.has_value(), std::string(variant) == "standard");
        EXPECT_EQ(config->image_token_id, expected.image_token_id);
    }
}

// --- the empty cache --------------------------------------------------------------------------

struct EntryContents {
    // An empty tensor counts as all zero, because all_of over no elements is true.
    std::vector<std::int64_t> shape;
    bool all_zero = false;
};

// Reads each entry in order as a float tensor. At the first unreadable entry it records a failure
// and returns what it has, so the caller's size check then fails as well.
std::vector<EntryContents> contents(const KvCache& cache) {
    std::vector<EntryContents> out;
    for (std::size_t i = 0; i < cache.size(); ++i) {
        auto view = ort::read_float_tensor(cache[i]);
        EXPECT_TRUE(view) << view.error().message();
        if (!view) return out;
        bool zero = std::all_of(view->data.begin(), view->data.end(), [](float v) { return v == 0.0f; });
        out.push_back({view->shape, zero});
    }
    return out;
}

// Builds on the standard model's graphs. The check is EXPECT rather than ASSERT because gtest's
// ASSERT works only in functions returning void.
QwenEngine engine_with(QwenConfig config) {
    auto engine = QwenEngine::create(model_fixtures::model_dir("standard"), std::move(config));
    EXPECT_TRUE(engine) << engine.error().message();
    return std::move(engine).value();
}

TEST(EmptyKvCache, HybridLayersGiveStatesThenKeysAndValuesAllZero) {
    QwenConfig config = model_fixtures::small_config();
    auto& t = config.text_config;
    t.num_hidden_layers = 4;
    t.layer_types = {"linear_attention", "linear_attention", "linear_attention", "full_attention"};
    t.linear_num_key_heads = 16;
    t.linear_key_head_dim = 128;
    t.linear_num_value_heads = 32;
    t.linear_value_head_dim = 128;
    t.linear_conv_kernel_dim = 4;
    t.num_key_value_heads = 2;
    t.head_dim = 256;
    auto cache = engine_with(config).create_empty_kv_cache();
    ASSERT_TRUE(cache) << cache.error().message();
    using Shape = std::vector<std::int64_t>;
    // Each linear layer gives a state of {1, 2 × 16 × 128 + 32 × 128 = 8192, kernel 4}, then {1,
    // 32 value heads, 128, 128}. The full-attention layer gives keys and values of {1, 2 kv heads,
    // 1, head_dim 256}. Four layers with two entries each make eight.
    const std::vector<Shape> expected{{1, 8192, 4}, {1, 32, 128, 128}, {1, 8192, 4},   {1, 32, 128, 128},
                                      {1, 8192, 4}, {1, 32, 128, 128}, {1, 2, 1, 256}, {1, 2, 1, 256}};
    const auto entries = contents(*cache);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].shape, expected[i]) << i;
        EXPECT_TRUE(entries[i].all_zero) << i;
    }
}

TEST(EmptyKvCache, ShapesFollowTheConfiguration) {
    using Shape = std::vector<std::int64_t>;
    struct Case {
        const char* name;
        void (*edit)(tarnwick_core::config::TextConfig&);
        std::vector<Shape> shapes;
    };
    const Case cases[] = {
        {"head size falls back to hidden_size / num_attention_heads",
         [](auto& t) {
             // With head_dim absent the size is hidden_size / num_attention_heads = 2048 / 16 =
             // 128. The three key/value heads give {1, 3, 1, 128} for keys and values.
             t.num_hidden_layers = 1;
             t.layer_types = {"full_attention"};
             t.head_dim.reset();
             t.hidden_size = 2048;
             t.num_attention_heads = 16;
             t.num_key_value_heads = 3;
         },
         {{1, 3, 1, 128}, {1, 3, 1, 128}}},
        {"no layers, no entries",
         [](auto& t) {
             t.num_hidden_layers = 0;
             t.layer_types.clear();
         },
         {}},
        {"linear layers never ask for the head size",
         [](auto& t) {
             // Only the first num_hidden_layers types are read, so "bogus" is never checked. With
             // no full-attention layer, the undefined head size is no error. The state width is 4
             // value heads × 8 + 2 × 2 key heads × 8 = 64.
             t.num_hidden_layers = 1;
             t.layer_types = {"linear_attention", "bogus"};
             t.head_dim.reset();
             t.num_attention_heads = 0;
         },
         {{1, 4 * 8 + 2 * 2 * 8, 4}, {1, 4, 8, 8}}},
        {"a zero size gives an empty tensor",
         [](auto& t) {
             // With one layer only the first, linear, type counts. A kernel of 0 gives a {1, 64,
             // 0} state with no elements, which is still created and counts as all zero.
             t.num_hidden_layers = 1;
             t.linear_conv_kernel_dim = 0;
         },
         {{1, 64, 0}, {1, 4, 8, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QwenConfig config = model_fixtures::small_config();
        c.edit(config.text_config);
        auto cache = engine_with(config).create_empty_kv_cache();
        ASSERT_TRUE(cache) << cache.error().message();
        const auto entries = contents(*cache);
        ASSERT_EQ(entries.size(), c.shapes.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].shape, c.shapes[i]) << i;
            EXPECT_TRUE(entries[i].all_zero) << i;
        }
    }
}

TEST(EmptyKvCache, LayersTheCacheCannotDescribeAreRefusedByTheCacheAndTheStepAlike) {
    struct Case {
        const char* name;
        void (*edit)(tarnwick_core::config::TextConfig&);
        const char* message;
    };
    const Case cases[] = {
        {"unknown layer type", [](auto& t) { t.layer_types[4] = "sliding_attention"; },
         "Unsupported layer type \"sliding_attention\" for layer 4: expected \"full_attention\" or "
         "\"linear_attention\""},
        {"short layer list", [](auto& t) { t.layer_types.resize(5); },
         "layer_types lists 5 layer types but num_hidden_layers is 6"},
        {"undefined head size",
         [](auto& t) {
             // The first full-attention layer in the small layer list is index 2, so the message
             // names layer 2.
             t.head_dim.reset();
             t.num_attention_heads = 0;
         },
         "Layer 2 uses full attention, but head_dim is absent and num_attention_heads is 0"},
    };
    // One engine from the unedited config supplies a valid twelve-entry cache (six layers, two
    // entries each). Forward's refusal then comes from the edited engine's configuration, not from
    // the cache.
    QwenEngine good = engine_with(model_fixtures::small_config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QwenConfig config = model_fixtures::small_config();
        c.edit(config.text_config);
        // Construction accepts these configurations. The layer checks happen in cache creation and
        // in forward, and both must give the same message.
        QwenEngine engine = engine_with(config);
        auto cache = engine.create_empty_kv_cache();
        ASSERT_FALSE(cache);
        EXPECT_EQ(cache.error().message(), c.message);

        auto usable = good.create_empty_kv_cache();
        ASSERT_TRUE(usable);
        const std::int64_t positions[] = {0};
        auto token = engine.forward({42}, *usable, positions, 1, true);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message(), c.message);
        EXPECT_EQ(usable->size(), 12u) << "a refused step keeps the cache";
    }
}

}  // namespace
