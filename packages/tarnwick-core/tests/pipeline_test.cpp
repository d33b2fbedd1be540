/*
 * Exercises InferencePipeline end to end against generated model directories that pair small ONNX
 * graphs with the real Qwen3 tokenizer. ModelDir builds each directory; load and prepare_prompt
 * cover loading errors and prompt text and ids; generate collects the streamed pieces next to the
 * final result. Expected outputs come from reference loops that drive the same graphs without the
 * pipeline: bare::Decoder for text and QwenEngine::forward_with_vision for images, each stopping
 * at a token limit or at id 151645. The last group turns on DEBUG logging for the inference target
 * and matches the timing and memory lines the pipeline prints.
 */
#include <tarnwick_core/inference/pipeline.hpp>

#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick/json/decode.hpp>
#include <tarnwick/tokenizer/tokenizer.hpp>
#include <tarnwick_core/chat_template/messages_json.hpp>
#include <tarnwick_core/model/engine.hpp>

#include "bare_ort_decoder.hpp"
#include "model_fixtures.hpp"

#include <gtest/gtest.h>

#include <tarnwick/log.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace {

using tarnwick_core::chat_template::ChatMessage;
using tarnwick_core::chat_template::ContentPart;
using tarnwick_core::chat_template::ImagePart;
using tarnwick_core::chat_template::ImageUrlPart;
using tarnwick_core::chat_template::TextPart;
using tarnwick_core::inference::GenerationParams;
using tarnwick_core::inference::InferencePipeline;
namespace fs = std::filesystem;

// Every ModelDir symlinks this file as its tokenizer.json, so the ids asserted below come from the
// real vocabulary, for example 151644 and 151645 for <|im_start|> and <|im_end|>.
const fs::path kQwen3Tokenizer = fs::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json";

// A model directory of a generated variant with the real Qwen3 tokenizer; `config_edit` may
// change config.json before it is written.
class ModelDir {
public:
    // The scratch directory is filled in this order: each file name in the fixture's onnx folder
    // goes to link_graph, then config.json is rewritten with two-space indentation after
    // `config_edit` runs on the parsed object, then the tokenizer link is made. No chat template
    // is written, so tests that want one add it afterwards.
    explicit ModelDir(std::string_view variant = "standard",
                      const std::function<void(nlohmann::json&)>& config_edit = {}) {
        const fs::path source = model_fixtures::model_dir(variant);
        for (const auto& entry : fs::directory_iterator(source / "onnx")) {
            scratch_.link_graph(variant, entry.path().filename().string());
        }
        std::ifstream in(source / "config.json");
        nlohmann::json config = nlohmann::json::parse(in);
        // An empty std::function is skipped, so the default argument keeps the fixture's
        // configuration unchanged.
        if (config_edit) config_edit(config);
        std::ofstream(path() / "config.json") << config.dump(2);
        fs::create_symlink(kQwen3Tokenizer, path() / "tokenizer.json");
    }
    const fs::path& path() const { return scratch_.path(); }

private:
    // Every file the constructor writes goes under this directory, and path() forwards to it.
    model_fixtures::ScratchDir scratch_;
};

// Builds one "user" message with the three optional members empty; the text is converted to a
// std::string so the content is plain text rather than a list of parts.
std::vector<ChatMessage> user_says(std::string text) {
    return {ChatMessage{"user", std::string(std::move(text)), std::nullopt, std::nullopt, std::nullopt}};
}

std::vector<ChatMessage> user_with_parts(std::vector<ContentPart> parts) {
    return {ChatMessage{"user", std::move(parts), std::nullopt, std::nullopt, std::nullopt}};
}

// Turns a failed load into an exception carrying the error message, so a test stops at the first
// broken fixture without checking ok() itself.
InferencePipeline load(const fs::path& dir) {
    auto pipeline = InferencePipeline::load(dir);
    if (!pipeline) throw std::runtime_error(pipeline.error().message());
    return std::move(*pipeline);
}

// The result starts as a successful empty string and generate overwrites it, while pieces keeps
// every callback piece in arrival order, so tests can compare the stream with the returned text.
struct Generation {
    std::vector<std::string> pieces;
    tarnwick::Result<std::string> result = std::string();
};

Generation generate(InferencePipeline& pipeline, const std::vector<ChatMessage>& messages, std::uint64_t max_tokens,
                    const tarnwick::image::DecodedImage* image = nullptr) {
    Generation g;
    // Each piece is stored as its own std::string in the order the callback receives it; `image`
    // is forwarded as given, so nullptr means no image.
    g.result = pipeline.generate(messages, std::nullopt, image, GenerationParams{max_tokens, false},
                                 [&](std::string_view piece) { g.pieces.emplace_back(piece); });
    return g;
}

std::vector<std::int64_t> prompt_ids(const InferencePipeline& pipeline, const std::vector<ChatMessage>& messages) {
    // Throws on failure so the reference loops below always start from the ids this pipeline
    // produced for the same messages.
    auto prompt = pipeline.prepare_prompt(messages, std::nullopt, false);
    if (!prompt) throw std::runtime_error(prompt.error().message());
    return prompt->ids;
}

// The greedy tokens of a text prompt, from a plain runtime loop over the same graphs.
std::vector<std::uint32_t> reference_tokens(const fs::path& dir, std::vector<std::int64_t> ids, std::size_t count,
                                            std::uint32_t eos) {
    // The engine is used only for its empty KV cache, which gives the bare decoder its cache
    // shapes; all decoding goes through bare::Decoder with the small full-attention layout.
    bare::Decoder decoder(dir, model_fixtures::small_full_attention());
    const auto config = model_fixtures::small_config();
    auto engine = tarnwick_core::model::QwenEngine::create(dir, config);
    auto cache = engine->create_empty_kv_cache();
    decoder.reset_cache(bare::cache_shapes(*cache));
    const std::size_t n = ids.size();
    std::vector<std::int64_t> positions(n);
    // The prefill feeds all n ids at positions 0 to n-1 and returns the first greedy token.
    for (std::size_t i = 0; i < n; ++i) positions[i] = static_cast<std::int64_t>(i);
    std::vector<std::uint32_t> tokens;
    std::uint32_t token = decoder.step(std::move(ids), positions, n, true, config.text_config.vocab_size);
    // A token equal to eos ends the loop and is not kept; this includes one returned by the
    // prefill, which yields an empty vector.
    while (tokens.size() < count && token != eos) {
        tokens.push_back(token);
        // Each later step feeds the previous token alone. After k kept tokens its position is n +
        // k - 1 and the attended length is n + k, so a 10-id prompt gives position 10 and length
        // 11 for the first decode step.
        const std::int64_t position = static_cast<std::int64_t>(n + tokens.size() - 1);
        token = decoder.step({token}, {position}, n + tokens.size(), false, config.text_config.vocab_size);
    }
    return tokens;
}

// Decodes one id through the pipeline's own tokenizer, which gives the text expected for one
// streamed piece.
std::string decode_one(const InferencePipeline& pipeline, std::uint32_t id) {
    const std::uint32_t one[] = {id};
    return *pipeline.tokenizer().decode(one, true);
}

// Each block breaks one part of an otherwise complete directory, and the expected message shows
// which stage rejected it: an empty directory, a missing or unreadable tokenizer, a missing
// embedding graph, then a chat template path that is a directory.
TEST(PipelineLoad, FailuresInLoadingOrder) {
    {
        model_fixtures::ScratchDir empty;
        auto failed = InferencePipeline::load(empty.path());
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), "No such file or directory (os error 2)");
    }
    {
        ModelDir dir;
        // A missing tokenizer gives the wrapped message with no separate causes. A malformed one
        // is checked only by its prefix, because the parser's own text follows it.
        fs::remove(dir.path() / "tokenizer.json");
        auto failed = InferencePipeline::load(dir.path());
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), "Failed to load tokenizer: No such file or directory (os error 2)");
        EXPECT_TRUE(failed.error().causes().empty());

        std::ofstream(dir.path() / "tokenizer.json") << "{\"model\": {\"type\": \"Nonsense\"}}";
        failed = InferencePipeline::load(dir.path());
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message().rfind("Failed to load tokenizer: ", 0), 0u) << failed.error().message();
    }
    {
        ModelDir dir;
        fs::remove(dir.path() / "onnx" / "embed_tokens_q4.onnx");
        auto failed = InferencePipeline::load(dir.path());
        ASSERT_FALSE(failed.ok());
        EXPECT_NE(failed.error().message().find("File at `" + (dir.path() / "onnx" / "embed_tokens_q4.onnx").string() +
                                                "` does not exist"),
                  std::string::npos)
            << failed.error().message();
    }
    {
        ModelDir dir;
        fs::create_directory(dir.path() / "chat_template.jinja");  // exists but cannot be read as a file
        auto failed = InferencePipeline::load(dir.path());
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message().rfind("Failed to read chat template: ", 0), 0u) << failed.error().message();
    }
}

TEST(PreparePrompt, EveryPlaceholderBecomesOneId) {
    // The edit sets a different image_token_id, and the template prints the first message's
    // content verbatim. As a result prompt->text equals each input, and the ids show how the
    // placeholders tokenize on their own.
    ModelDir dir("standard", [](nlohmann::json& config) { config["image_token_id"] = 7; });
    fs::path template_path = dir.path() / "chat_template.jinja";
    std::ofstream(template_path) << "{{ messages[0]['content'] }}";
    InferencePipeline pipeline = load(dir.path());
    const std::int64_t pad = 151655;  // the tokenizer's <|image_pad|>, not the configuration's 7
    const auto hello = *pipeline.tokenizer().encode("hello");
    // hello must be a single id for the expected vectors to hold. Each <|image_pad|> stays exactly
    // one id, even two in a row, and the chat markers map to 151644 and 151645.
    ASSERT_EQ(hello.size(), 1u);
    const std::int64_t h = hello[0];

    const std::pair<std::string, std::vector<std::int64_t>> cases[] = {
        {"<|image_pad|>hello", {pad, h}},
        {"hello<|image_pad|>", {h, pad}},
        {"hello<|image_pad|><|image_pad|>hello", {h, pad, pad, h}},
        {"<|im_start|>hello<|im_end|>", {151644, h, 151645}},
    };
    for (const auto& [text, ids] : cases) {
        auto prompt = pipeline.prepare_prompt(user_says(text), std::nullopt, false);
        ASSERT_TRUE(prompt.ok()) << prompt.error().message();
        EXPECT_EQ(prompt->ids, ids) << text;
        EXPECT_EQ(prompt->text, text);
    }
}

TEST(PreparePrompt, TemplateFailurePassesThrough) {
    ModelDir dir;
    InferencePipeline pipeline = load(dir.path());
    // An empty message list makes the built-in template fail, and the error carries the fixed
    // message.
    auto failed = pipeline.prepare_prompt({}, std::nullopt, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Failed to render chat template");
}

// A tool loop's second turn: the question, the assistant turn with two calls whose `arguments`
// members are given as they stand, and the two results.
std::vector<ChatMessage> tool_loop(const std::string& weather_arguments, const std::string& time_arguments) {
    // The two argument strings are pasted in raw. A caller therefore passes either a JSON object,
    // which becomes an object member, or json_text of it, which becomes a JSON string whose
    // content is that object text.
    const std::string text = R"([{"role":"user","content":"Weather in Paris?"},
        {"role":"assistant","content":"Let me check.","tool_calls":[
          {"id":"call_1","type":"function","function":{"name":"get_weather","arguments":)" +
                             weather_arguments + R"(}},
          {"id":"call_2","type":"function","function":{"name":"get_time","arguments":)" +
                             time_arguments + R"(}}]},
        {"role":"tool","tool_call_id":"call_1","content":"18 degrees"},
        {"role":"tool","tool_call_id":"call_2","content":"14:05"}])";
    auto read = tarnwick::json::read_document<std::vector<ChatMessage>>(text);
    // A parse failure throws with the decoder's full description, so a malformed case stops the
    // test.
    if (!read) throw std::runtime_error(read.error().to_string());
    return std::move(read).value();
}

// Quotes and escapes `text` as a JSON string literal, so json_text("{}") is the two braces wrapped
// in double quotes.
std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(PreparePrompt, ArgumentsAsJsonTextPromptAsTheSameObject) {
    ModelDir built_in;
    ModelDir walking;
    // A model's own template in the style of the family: a text is printed, a mapping walked.
    fs::copy_file(fs::path(TARNWICK_SOURCE_DIR) / "tests/fixtures/tool_walking_chat_template.jinja",
                  walking.path() / "chat_template.jinja");
    InferencePipeline with_built_in = load(built_in.path());
    InferencePipeline with_walking = load(walking.path());

    // As replies write them: members in byte order; a client may also send them in any order.
    const std::string blocks =
        "<parameter=city>\nParis\n</parameter>\n<parameter=days>\n3\n</parameter>\n<parameter=unit>\ncelsius\n"
        "</parameter>\n";
    // For both templates, a string holding a JSON object must render exactly as the object itself,
    // in text and ids alike. Both member orders produce the parameter blocks in city, days, unit
    // order, and an empty object prints a function with no parameters.
    for (const InferencePipeline* pipeline : {&with_built_in, &with_walking}) {
        for (const std::string weather :
             {R"({"city":"Paris","days":3,"unit":"celsius"})", R"({ "unit": "celsius", "city": "Paris", "days": 3 })"}) {
            auto as_text = pipeline->prepare_prompt(tool_loop(json_text(weather), json_text("{}")), std::nullopt, false);
            auto as_object = pipeline->prepare_prompt(tool_loop(weather, "{}"), std::nullopt, false);
            ASSERT_TRUE(as_text.ok()) << as_text.error().message() << ": " << as_text.error().causes().at(0);
            ASSERT_TRUE(as_object.ok()) << as_object.error().message();
            EXPECT_EQ(as_text->text, as_object->text);
            EXPECT_EQ(as_text->ids, as_object->ids);
            EXPECT_NE(as_text->text.find("<function=get_weather>\n" + blocks + "</function>"), std::string::npos)
                << as_text->text;
            EXPECT_NE(as_text->text.find("<function=get_time>\n</function>"), std::string::npos) << as_text->text;
        }
    }

    // Any other text keeps its road: the built-in template refuses it, a text branch prints it.
    for (const std::string text : {"city=Paris", R"(["Paris",3])", R"("{\"city\":\"Paris\"}")"}) {
        // Only a string whose content is a JSON object is read as one. The third case is a JSON
        // string that contains object text, and after one level of parsing it is still a string.
        const auto messages = tool_loop(json_text(text), json_text("{}"));
        auto refused = with_built_in.prepare_prompt(messages, std::nullopt, false);
        ASSERT_FALSE(refused.ok()) << text;
        EXPECT_EQ(refused.error().message(), "Failed to render chat template");
        ASSERT_EQ(refused.error().causes().size(), 1u);
        // The renderer's own message is kept as the single cause, so only its start is matched.
        EXPECT_EQ(refused.error().causes()[0].rfind("invalid operation: items filter requires a mapping", 0), 0u)
            << refused.error().causes()[0];

        auto printed = with_walking.prepare_prompt(messages, std::nullopt, false);
        ASSERT_TRUE(printed.ok()) << printed.error().message() << ": " << printed.error().causes().at(0);
        // The walking template prints the string as it arrives, directly after the function header
        // and with no parameter blocks.
        EXPECT_NE(printed->text.find("<function=get_weather>\n" + text + "</function>"), std::string::npos)
            << printed->text;
    }
}

TEST(Generate, FollowsTheGreedySequenceOfTheGraphs) {
    ModelDir dir;
    InferencePipeline pipeline = load(dir.path());
    const auto messages = user_says("Tell me about the sea.");
    // Takes twelve tokens or stops at the first 151645, whichever comes first. The assertion
    // checks that the prompt does not end the reference at once, which would leave nothing to
    // compare.
    const auto expected = reference_tokens(dir.path(), prompt_ids(pipeline, messages), 12, 151645);
    ASSERT_FALSE(expected.empty());

    const Generation g = generate(pipeline, messages, 12);
    ASSERT_TRUE(g.result.ok()) << g.result.error().message();
    std::vector<std::string> expected_pieces;
    std::string joined;
    // Each expected piece is one id decoded alone, and the final result must equal their
    // concatenation, so the pipeline streams one piece per token.
    for (std::uint32_t id : expected) {
        expected_pieces.push_back(decode_one(pipeline, id));
        joined += expected_pieces.back();
    }
    EXPECT_EQ(g.pieces, expected_pieces);
    EXPECT_EQ(*g.result, joined);
}

TEST(Generate, TokenLimits) {
    ModelDir dir;
    InferencePipeline pipeline = load(dir.path());
    const auto messages = user_says("Count with me.");
    // A single reference token is asserted present, so a limit of one cannot be met by an
    // immediate end of sequence.
    const auto expected = reference_tokens(dir.path(), prompt_ids(pipeline, messages), 1, 151645);
    ASSERT_EQ(expected.size(), 1u);

    // A limit of zero succeeds with no pieces and an empty result.
    const Generation none = generate(pipeline, messages, 0);
    ASSERT_TRUE(none.result.ok());
    EXPECT_TRUE(none.pieces.empty());
    EXPECT_EQ(*none.result, "");

    const Generation one = generate(pipeline, messages, 1);
    ASSERT_TRUE(one.result.ok());
    EXPECT_EQ(one.pieces, std::vector<std::string>{decode_one(pipeline, expected[0])});
}

TEST(Generate, EndOfSequenceFromThePrefillEmitsNothing) {
    std::uint32_t first = 0;
    {
        ModelDir dir;
        InferencePipeline pipeline = load(dir.path());
        // The first greedy token for this prompt is taken from a separate, scoped pipeline and
        // directory.
        first = reference_tokens(dir.path(), prompt_ids(pipeline, user_says("Stop.")), 1, 151645).at(0);
    }
    // eos_token_id becomes a list that holds that token, so the token chosen by the prefill
    // already ends generation. The budget of 50 shows that the stop comes from eos and not from
    // the limit.
    ModelDir dir("standard", [&](nlohmann::json& config) { config["text_config"]["eos_token_id"] = {first, 1}; });
    InferencePipeline pipeline = load(dir.path());
    const Generation g = generate(pipeline, user_says("Stop."), 50);
    ASSERT_TRUE(g.result.ok());
    EXPECT_TRUE(g.pieces.empty());
    EXPECT_EQ(*g.result, "");
}

// 64 x 48 RGB samples of i * 7, wrapping in the 8-bit cast, give a picture that is not flat
// without decoding any file.
tarnwick::image::DecodedImage test_image() {
    std::vector<std::uint8_t> rgb(64 * 48 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    return *tarnwick::image::DecodedImage::from_samples(tarnwick::image::PixelFormat::Rgb8, 64, 48, std::move(rgb));
}

std::vector<ContentPart> parts_with_images(int images) {
    std::vector<ContentPart> parts;
    // Each image part carries only the data-URL prefix. The pixels reach generate separately, and
    // each part renders one placeholder in the prompt.
    for (int i = 0; i < images; ++i) parts.emplace_back(ImageUrlPart{{"data:image/png;base64,", std::nullopt}});
    parts.emplace_back(TextPart{"What is this?"});
    return parts;
}

TEST(Generate, ImageWithoutPlaceholderAndPlaceholderWithoutImageTakeTheTextRoad) {
    ModelDir dir;
    InferencePipeline pipeline = load(dir.path());
    const auto image = test_image();

    const auto text_only = user_says("Describe it.");
    // An image with no placeholder in the prompt must change nothing: the pieces must equal a run
    // without the image.
    const Generation ignored_image = generate(pipeline, text_only, 6, &image);
    const Generation no_image = generate(pipeline, text_only, 6);
    ASSERT_TRUE(ignored_image.result.ok() && no_image.result.ok());
    EXPECT_EQ(ignored_image.pieces, no_image.pieces);

    const auto with_placeholder = user_with_parts(parts_with_images(1));
    const auto ids = prompt_ids(pipeline, with_placeholder);
    // One image part renders one 151655 placeholder. Without an image, that id is fed as an
    // ordinary token to the plain greedy loop.
    ASSERT_EQ(std::count(ids.begin(), ids.end(), 151655), 1);
    const auto expected = reference_tokens(dir.path(), ids, 6, 151645);
    const Generation placeholder_only = generate(pipeline, with_placeholder, 6);
    ASSERT_TRUE(placeholder_only.result.ok());
    std::vector<std::string> expected_pieces;
    for (std::uint32_t id : expected) expected_pieces.push_back(decode_one(pipeline, id));
    EXPECT_EQ(placeholder_only.pieces, expected_pieces);
}

// The vision road by hand through the engine: positions after the prefill and mask lengths.
std::vector<std::uint32_t> vision_reference(const fs::path& dir, std::vector<std::int64_t> ids,
                                            const tarnwick::image::DecodedImage& image, std::size_t count) {
    // Drives the engine directly. It encodes the image, passes the prompt, the embeddings, their
    // grid and every placeholder index to forward_with_vision, then decodes greedily until count
    // tokens or 151645.
    auto engine = tarnwick_core::model::QwenEngine::create(dir, model_fixtures::small_config());
    auto cache = engine->create_empty_kv_cache();
    auto encoded = engine->encode_image(image);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == 151655) positions.push_back(i);
    }
    const std::size_t n = ids.size();
    // m is the embedding length divided by 32. With it, the attended length after k kept tokens is
    // n + m - 1 + k, one more at each step.
    const std::size_t m = encoded->embeddings.size() / 32;
    auto prefill = engine->forward_with_vision(std::move(ids), std::move(encoded->embeddings), encoded->grid_thw,
                                               std::move(positions), *cache);
    std::vector<std::uint32_t> tokens;
    std::uint32_t token = prefill->next_token;
    while (tokens.size() < count && token != 151645) {
        tokens.push_back(token);
        // Positions continue from the prefill's reported last position, not from n, so the k-th
        // decode step uses last_position + k.
        const std::int64_t position = prefill->last_position + static_cast<std::int64_t>(tokens.size());
        token = *engine->forward({token}, *cache, {&position, 1}, n + m - 1 + tokens.size(), false);
    }
    return tokens;
}

TEST(Generate, VisionRoadReplacesTheFirstPlaceholder) {
    ModelDir dir;
    InferencePipeline pipeline = load(dir.path());
    const auto image = test_image();
    // With one and with two placeholders, the pipeline must match the engine reference. The same
    // messages are then run again without the image to prove the image changed the output.
    for (int images : {1, 2}) {
        const auto messages = user_with_parts(parts_with_images(images));
        const auto expected = vision_reference(dir.path(), prompt_ids(pipeline, messages), image, 6);
        const Generation g = generate(pipeline, messages, 6, &image);
        ASSERT_TRUE(g.result.ok()) << g.result.error().message();
        std::vector<std::string> expected_pieces;
        for (std::uint32_t id : expected) expected_pieces.push_back(decode_one(pipeline, id));
        EXPECT_EQ(g.pieces, expected_pieces) << images << " placeholders";
        // The text road over the same ids would differ: the image really went in.
        const auto text_road = generate(pipeline, messages, 6);
        EXPECT_NE(g.pieces, text_road.pieces) << images << " placeholders";
    }
}

TEST(Generate, ImageWithoutVisionEncoderFailsBeforeAnyPiece) {
    // The no-vision variant still loads, but an image request must fail before any piece is
    // streamed.
    ModelDir dir("no-vision");
    InferencePipeline pipeline = load(dir.path());
    const auto image = test_image();
    const Generation g = generate(pipeline, user_with_parts(parts_with_images(1)), 6, &image);
    ASSERT_FALSE(g.result.ok());
    EXPECT_EQ(g.result.error().message(), "Vision encoder not loaded");
    EXPECT_TRUE(g.pieces.empty());
}

TEST(Generate, DecodingFailureOnTheThirdToken) {
    ModelDir dir;
    InferencePipeline pipeline = load(dir.path());
    int calls = 0;
    // The replacement decoder returns "piece" for the first two ids and an error on the third
    // call. Generation stops there with the error prefixed by "Decoding failed: ", and only the
    // two earlier pieces are streamed.
    pipeline.set_piece_decoder([&](std::uint32_t id) -> tarnwick::Result<std::string> {
        if (++calls == 3) return tarnwick::Error("id " + std::to_string(id) + " has no text");
        return std::string("piece");
    });
    const Generation g = generate(pipeline, user_says("Go on."), 10);
    ASSERT_FALSE(g.result.ok());
    EXPECT_EQ(g.result.error().message().rfind("Decoding failed: id ", 0), 0u) << g.result.error().message();
    EXPECT_EQ(g.pieces, (std::vector<std::string>{"piece", "piece"}));
}

}  // namespace

namespace {

// Runs `body` with DEBUG logging on for the pipeline's target and returns what the log printed.
std::string debug_log_of(const std::function<void()>& body) {
    // DEBUG is enabled only for the tarnwick_core::inference target and colour is off, so the
    // captured lines are plain text the regexes can match.
    setenv("SPDLOG_LEVEL", "tarnwick_core::inference=debug", 1);
    setenv("NO_COLOR", "1", 1);
    tarnwick::log::install_from_environment();
    // Capture starts after the logger is reinstalled. Afterwards the environment is cleared and
    // the logger reinstalled again, so later tests do not inherit DEBUG output from this one.
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("SPDLOG_LEVEL");
    unsetenv("NO_COLOR");
    tarnwick::log::install_from_environment();
    return out;
}

TEST(Generate, DebugEventsOnTheSuccessRoad) {
    ModelDir dir;
    InferencePipeline pipeline = load(dir.path());
    const auto messages = user_says("Tell me about the sea.");
    // Durations may be printed in s, ms, µs or ns. The decode line also gives milliseconds per
    // token to two decimals, and tokens per second either to two decimals or as inf.
    const std::regex prefill(R"(DEBUG tarnwick_core::inference: Prefill took: [0-9.]+(s|ms|µs|ns)\n)");
    const std::regex decode(
        R"(DEBUG tarnwick_core::inference: Decode took: [0-9.]+(s|ms|µs|ns) for 3 tokens \((\d+\.\d\d) ms/token, (\d+\.\d\d|inf) tokens/s\)\n)");
    const std::regex memory(R"(DEBUG tarnwick_core::inference: Memory usage: RSS \d+ MB, Virtual \d+ MB\n)");

    // An ASSERT inside the lambda returns only from the lambda, so the logging set-up is still
    // restored when it fails.
    const std::string three = debug_log_of([&] { ASSERT_TRUE(generate(pipeline, messages, 3).result.ok()); });
    EXPECT_TRUE(std::regex_search(three, prefill)) << three;
    EXPECT_TRUE(std::regex_search(three, decode)) << three;
    EXPECT_TRUE(std::regex_search(three, memory)) << three;
    // The three events must appear in this order: prefill, then decode, then memory.
    EXPECT_LT(three.find("Prefill took"), three.find("Decode took"));
    EXPECT_LT(three.find("Decode took"), three.find("Memory usage"));

    // No decode step: no decode event, the other two still come.
    const std::string none = debug_log_of([&] { ASSERT_TRUE(generate(pipeline, messages, 0).result.ok()); });
    EXPECT_TRUE(std::regex_search(none, prefill)) << none;
    EXPECT_EQ(none.find("Decode took"), std::string::npos) << none;
    EXPECT_TRUE(std::regex_search(none, memory)) << none;

    // A failed generation writes none of them.
    const std::string failed = debug_log_of([&] { ASSERT_FALSE(generate(pipeline, {}, 3).result.ok()); });
    // Empty messages fail to render, and not a single line is logged.
    EXPECT_EQ(failed, "");
}

}  // namespace
