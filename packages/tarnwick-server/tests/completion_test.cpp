// The chat-completion handler in this process over generated models: known greedy output as one
// document and as a stream, the reasoning split, tool calls, the streaming rules on crafted
// pieces, and failures.

#include "completion_support.hpp"

#include <tarnwick_server/api/chat_completions.hpp>

#include <tarnwick/tokenizer/tokenizer.hpp>
#include <tarnwick_core/inference/pipeline.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <regex>
#include <set>

namespace {

using namespace tarnwick_server;
using namespace tarnwick_server::testing;
using tarnwick_core::chat_template::ChatMessage;
using tarnwick_core::inference::GenerationParams;
using tarnwick_core::inference::InferencePipeline;
using Json = nlohmann::json;

// The fixed answer of the "scripted" model, expected with thinking on and off.
constexpr std::string_view kGreeting =
    "Hello! I am the Tarnwick demo model, a synthetic stand-in that always gives this reply. "
    "Serve a real model directory for real answers.";

// Unlike load_pipeline, this converts the load error the same way but is local to this file.
InferencePipeline load(const std::filesystem::path& dir) {
    auto pipeline = InferencePipeline::load(dir);
    if (!pipeline) throw std::runtime_error(pipeline.error().message());
    return std::move(*pipeline);
}

std::vector<ChatMessage> user_says(std::string text) {
    // A single user message whose other optional fields are left empty.
    return {ChatMessage{"user", std::move(text), std::nullopt, std::nullopt, std::nullopt}};
}

Json json_reply(const std::optional<Reply>& reply, unsigned status = 200) {
    // A missing reply throws so the test stops; the status and content type are checked
    // non-fatally before the body is parsed, and parse throws on a body that is not JSON.
    if (!reply) throw std::runtime_error("no reply");
    EXPECT_EQ(reply->status, status) << reply->body;
    EXPECT_EQ(reply->header("content-type"), "application/json");
    return Json::parse(reply->body);
}

// Pieces the pipeline hands out in place of the tokens' own text, set per request.
class CraftedPieces {
public:
    void set(std::vector<std::string> pieces, std::optional<std::size_t> fail_at = std::nullopt) {
        std::lock_guard lock(mutex_);
        pieces_ = std::move(pieces);
        fail_at_ = fail_at;
        next_ = 0;
    }
    // Each call takes the next index under the mutex, because the generation thread calls this
    // while the test thread may call set. For example, after set({"one", "two", "three"}, 2) the
    // calls give "one", "two" and then the error.
    tarnwick::Result<std::string> next() {
        std::lock_guard lock(mutex_);
        const std::size_t at = next_++;
        if (fail_at_ && at == *fail_at_) return tarnwick::Error("no text for this token");
        // Calls past the list give "<unexpected>", so extra decodes show up in the deltas instead
        // of passing unnoticed.
        return at < pieces_.size() ? pieces_[at] : std::string("<unexpected>");
    }

private:
    std::mutex mutex_;
    std::vector<std::string> pieces_;
    std::optional<std::size_t> fail_at_;
    std::size_t next_ = 0;
};

TEST(ChatCompletion, KnownGreedyOutputAsOneDocument) {
    ModelDirectory dir("standard");
    // A second pipeline over the same directory serves as the reference: its greedy output for the
    // same prompt and token limit is the text the server must return.
    InferencePipeline reference = load(dir.path());
    CompletionServer server(load(dir.path()));
    const std::string text = "Tell me something.";

    std::string expected;
    ASSERT_TRUE(reference.generate(user_says(text), std::nullopt, nullptr, GenerationParams{12, false},
                                   [&](std::string_view piece) { expected += piece; }));
    const auto prompt_ids = reference.prepare_prompt(user_says(text), std::nullopt, false)->ids.size();
    // The completion count is the re-encoded length of the whole text, not the number of pieces
    // generated.
    const auto completion_ids = reference.tokenizer().encode(expected)->size();

    // The wall-clock reading before and after the request brackets the "created" field.
    const std::time_t before = std::time(nullptr);
    const Json reply = json_reply(post_chat(server.port(), chat_request(text, false, false, 12)));
    const std::time_t after = std::time(nullptr);

    // The id is "chatcmpl-" followed by a version-4 UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(reply["id"].get<std::string>(),
                         std::regex("chatcmpl-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << reply["id"];
    EXPECT_EQ(reply["object"], "chat.completion");
    EXPECT_GE(reply["created"].get<std::int64_t>(), before);
    EXPECT_LE(reply["created"].get<std::int64_t>(), after);
    EXPECT_EQ(reply["model"], "test-model");
    const Json expected_choices = {
        {{"index", 0}, {"message", {{"role", "assistant"}, {"content", expected}}}, {"finish_reason", "stop"}}};
    EXPECT_EQ(reply["choices"], expected_choices);
    EXPECT_EQ(reply["usage"], (Json{{"prompt_tokens", prompt_ids},
                                    {"completion_tokens", completion_ids},
                                    {"total_tokens", prompt_ids + completion_ids}}));

    // Another request, another id.
    const Json again = json_reply(post_chat(server.port(), chat_request(text, false, false, 1)));
    EXPECT_NE(again["id"], reply["id"]);
}

TEST(ChatCompletion, KnownGreedyOutputAsAStream) {
    ModelDirectory dir("standard");
    InferencePipeline reference = load(dir.path());
    CompletionServer server(load(dir.path()));
    std::vector<std::string> pieces;
    ASSERT_TRUE(reference.generate(user_says("Stream it."), std::nullopt, nullptr, GenerationParams{10, false},
                                   [&](std::string_view piece) { pieces.emplace_back(piece); }));

    const auto reply = post_chat(server.port(), chat_request("Stream it.", true, false, 10));
    ASSERT_TRUE(reply);
    const StreamedReply stream = read_stream(*reply);
    std::vector<std::string> expected;
    // The stream must give one content chunk per generated piece, in order.
    for (const auto& piece : pieces) expected.push_back("C:" + piece);
    EXPECT_EQ(stream.deltas, expected);
    ASSERT_FALSE(stream.chunks.empty());
    EXPECT_TRUE(std::regex_match(stream.chunks.front()["id"].get<std::string>(), std::regex("chatcmpl-[-0-9a-f]{36}")));
    EXPECT_EQ(stream.chunks.front()["model"], "test-model");
}

TEST(ChatCompletion, ScriptedRepliesWithAndWithoutThinking) {
    CompletionServer server(load(generated_model("scripted")));
    const std::string reasoning = "The user greets me. I reply with a short greeting.";

    const Json thinking = json_reply(post_chat(server.port(), chat_request("Hi!", false, true)));
    EXPECT_EQ(thinking["choices"][0]["message"],
              (Json{{"role", "assistant"}, {"content", kGreeting}, {"reasoning_content", reasoning}}));
    EXPECT_EQ(thinking["choices"][0]["finish_reason"], "stop");

    const Json plain = json_reply(post_chat(server.port(), chat_request("Hi!", false, false)));
    EXPECT_EQ(plain["choices"][0]["message"], (Json{{"role", "assistant"}, {"content", kGreeting}}));

    // Streamed, the reasoning keeps its white space and the "</think>" piece gives no chunk.
    const auto streamed = post_chat(server.port(), chat_request("Hi!", true, true));
    ASSERT_TRUE(streamed);
    const StreamedReply stream = read_stream(*streamed);
    // Streamed, the split keeps the newline after the reasoning and the two that open the answer,
    // which the plain reply drops.
    EXPECT_EQ(stream.reasoning, reasoning + "\n");
    EXPECT_EQ(stream.content, "\n\n" + std::string(kGreeting));
    for (const auto& delta : stream.deltas) EXPECT_EQ(delta.find("</think>"), std::string::npos) << delta;
}

TEST(ChatCompletion, ToolCallsTakenOutOfTheAnswer) {
    CompletionServer server(load(generated_model("scripted")));
    const Json expected_calls_shape = {
        {{"type", "function"},
         {"function", {{"name", "get_weather"}, {"arguments", R"({"city":"Paris","days":3,"unit":"celsius"})"}}}},
        {{"type", "function"}, {"function", {{"name", "get_time"}, {"arguments", "{}"}}}},
    };
    for (const bool thinking : {false, true}) {
        const Json reply =
            json_reply(post_chat(server.port(), chat_request("<|box_start|>Weather in Paris?", false, thinking)));
        const Json& choice = reply["choices"][0];
        EXPECT_EQ(choice["finish_reason"], "tool_calls");
        EXPECT_EQ(choice["message"]["content"], "Let me check.");
        if (thinking) {
            EXPECT_EQ(choice["message"]["reasoning_content"], "The user wants the weather and the time in Paris.");
        } else {
            EXPECT_FALSE(choice["message"].contains("reasoning_content"));
        }
        Json calls = choice["message"]["tool_calls"];
        ASSERT_EQ(calls.size(), 2u) << reply;
        std::set<std::string> ids;
        // The ids are random, so each is checked for its form, collected to confirm the two
        // differ, and then removed so the rest can be compared exactly.
        for (auto& call : calls) {
            EXPECT_TRUE(std::regex_match(call["id"].get<std::string>(), std::regex("call_[-0-9a-f]{36}"))) << call;
            ids.insert(call["id"].get<std::string>());
            call.erase("id");
        }
        EXPECT_EQ(ids.size(), 2u);
        EXPECT_EQ(calls, expected_calls_shape);
    }
    // Streamed, the mark-up is plain content and the reply stops as usual.
    const auto streamed = post_chat(server.port(), chat_request("<|box_start|>Weather?", true, false));
    ASSERT_TRUE(streamed);
    const StreamedReply stream = read_stream(*streamed);
    // rfind at position 0 tests for a prefix: streamed, the tool-call markup is left in the
    // content.
    EXPECT_EQ(stream.content.rfind("Let me check.\n<tool_call>\n<function=get_weather>", 0), 0u) << stream.content;
}

TEST(ChatCompletion, StreamingRulesOnCraftedPieces) {
    auto crafted = std::make_shared<CraftedPieces>();
    InferencePipeline pipeline = load(generated_model("scripted"));
    // Every token decodes to the next crafted piece, whatever its id, so the tests control exactly
    // what the server streams.
    pipeline.set_piece_decoder([crafted](std::uint32_t) { return crafted->next(); });
    CompletionServer server(std::move(pipeline));

    struct Case {
        bool thinking;
        std::vector<std::string> pieces;
        std::vector<std::string> deltas;
    };
    // Each case gives the pieces and the expected deltas. For example, with thinking on, "<think>"
    // then "a</think>b</think>c" then "d" gives "R:a", "C:b</think>c", "C:d": only the first
    // closing marker splits the text. A piece made only of a marker gives no chunk, and with
    // thinking off the markers stay in the content.
    const Case cases[] = {
        {true, {"lost<think>r1", "r2", "", "<think>r3"}, {"R:r1", "R:r2", "R:", "R:<think>r3"}},
        {true, {"<think>r</think>c", "</think>", "<think>"}, {"R:<think>r", "C:c", "C:</think>", "C:<think>"}},
        {true, {"<think>", "a</think>b</think>c", "d"}, {"R:a", "C:b</think>c", "C:d"}},
        {true, {"<think>", "</think>", "answer"}, {"C:answer"}},
        {false, {"<think>r</think>c", ""}, {"C:<think>r</think>c", "C:"}},
    };
    for (const Case& c : cases) {
        crafted->set(c.pieces);
        // max_tokens equals the number of pieces, so each piece is decoded once and "<unexpected>"
        // never appears.
        const auto reply = post_chat(server.port(), chat_request("Hi!", true, c.thinking, c.pieces.size()));
        ASSERT_TRUE(reply);
        EXPECT_EQ(read_stream(*reply).deltas, c.deltas) << c.pieces.front();
    }
}

TEST(ChatCompletion, Failures) {
    auto crafted = std::make_shared<CraftedPieces>();
    InferencePipeline pipeline = load(generated_model("scripted"));
    pipeline.set_piece_decoder([crafted](std::uint32_t) { return crafted->next(); });
    CompletionServer server(std::move(pipeline));

    // The template refuses an empty chat: the outermost message only, nothing of its causes.
    Json empty = chat_request("", false, false);
    empty["messages"] = Json::array();
    const auto refused = post_chat(server.port(), empty);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500u);
    EXPECT_EQ(refused->header("content-type"), "application/json");
    // The whole body is compared, so any added detail about the cause would fail the test.
    EXPECT_EQ(refused->body, R"({"error":{"message":"Failed to render chat template","type":"internal_error"}})");

    // A failure in the middle: the document is the error; the stream ends as usual after the
    // pieces it had.
    crafted->set({"one", "two", "three"}, 2);
    const Json midway = json_reply(post_chat(server.port(), chat_request("Hi!", false, false, 3)), 500);
    EXPECT_EQ(midway["error"]["message"], "Decoding failed: no text for this token");
    // set is called again because the plain request above used up the pieces and moved the index.
    crafted->set({"one", "two", "three"}, 2);
    const auto streamed = post_chat(server.port(), chat_request("Hi!", true, false, 3));
    ASSERT_TRUE(streamed);
    // read_stream still requires the final stop chunk, so the stream ends normally even though
    // decoding failed.
    EXPECT_EQ(read_stream(*streamed).deltas, (std::vector<std::string>{"C:one", "C:two"}));
    empty["stream"] = true;
    const auto streamed_empty = post_chat(server.port(), empty);
    ASSERT_TRUE(streamed_empty);
    // A streamed empty chat gives only the opening and final chunks, with no text between them.
    EXPECT_EQ(read_stream(*streamed_empty).deltas, std::vector<std::string>{});

    // Output the tokenizer cannot encode again (not UTF-8) counts as no completion tokens.
    crafted->set({"ok", "\xff"});
    const auto uncounted = post_chat(server.port(), chat_request("Hi!", false, false, 2));
    ASSERT_TRUE(uncounted);
    EXPECT_EQ(uncounted->status, 200u);
    std::smatch usage;
    ASSERT_TRUE(std::regex_search(
        uncounted->body, usage,
        std::regex(R"("usage":\{"prompt_tokens":(\d+),"completion_tokens":0,"total_tokens":(\d+)\})")))
        << uncounted->body;
    // With zero completion tokens, the total must equal the prompt count.
    EXPECT_EQ(usage[1], usage[2]);
}

}  // namespace
