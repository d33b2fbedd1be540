/*
 * Checks the exact JSON text that the API record types produce, byte for byte: completion
 * responses, stream chunks, model lists and the 500 error body. Each test builds a record,
 * serializes it with to_json, append_json or to_response, and compares the result with a literal,
 * so key order, null handling and string escaping are all pinned down here.
 */
#include <tarnwick_server/api/non_stream.hpp>
#include <tarnwick_server/api/routes.hpp>
#include <tarnwick_server/types.hpp>

#include <gtest/gtest.h>

namespace {

using namespace tarnwick_server::types;

// The "object" value is never set here yet appears in the output, so the serializer writes it for
// each record type.
TEST(ApiRecordJson, CompletionResponseKeepsKeyOrderAndNullRules) {
    // Nothing sets index or finish_reason, so the defaults give index 0 and a null finish_reason;
    // absent content is written as null, while absent reasoning_content is left out.
    ChatCompletionResponse response;
    response.id = "chatcmpl-1";
    response.created = 1700000000;
    response.model = "qwen";
    Choice choice;
    choice.message.tool_calls =
        std::vector<ResponseToolCall>{{"call_1", "function", {"get_weather", R"({"city":"Paris"})"}}};
    response.choices.push_back(choice);
    response.usage = {12, 3, 15};
    EXPECT_EQ(
        to_json(response),
        R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"qwen","choices":[)"
        R"({"index":0,"message":{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function",)"
        R"("function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},"finish_reason":null}],)"
        R"("usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}})");

    // Replacing the message clears tool_calls, and the second expected body has no "tool_calls"
    // key at all.
    response.choices[0].message = ResponseMessage{};
    response.choices[0].message.content = "caf\xC3\xA9 / \"q\"\n\t\x01\x7f";
    // An empty but present reasoning_content is written as "" rather than omitted.
    response.choices[0].message.reasoning_content = "";
    response.choices[0].finish_reason = "stop";
    // A negative created value is written as a signed number.
    response.created = -5;
    // The copied choice keeps index 0 in the output, so the index comes from the stored field and
    // not from the choice's position.
    response.choices.push_back(response.choices[0]);
    EXPECT_EQ(
        to_json(response),
        R"({"id":"chatcmpl-1","object":"chat.completion","created":-5,"model":"qwen","choices":[)"
        "{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"caf\xC3\xA9 / \\\"q\\\"\\n\\t\\u0001\x7f\","
        R"("reasoning_content":""},"finish_reason":"stop"},)"
        "{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"caf\xC3\xA9 / \\\"q\\\"\\n\\t\\u0001\x7f\","
        R"("reasoning_content":""},"finish_reason":"stop"}],)"
        R"("usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}})");
}

TEST(ApiRecordJson, ChunkDeltasLeaveAbsentMembersOut) {
    // Wraps one delta and finish reason in a single-choice chunk with a fixed head, so each
    // expectation differs only in the choice object.
    auto chunk_with = [](StreamDelta delta, std::optional<std::string> finish) {
        ChatCompletionChunk chunk;
        chunk.id = "chatcmpl-2";
        chunk.created = 7;
        chunk.model = "m";
        chunk.choices.push_back(StreamChoice{0, std::move(delta), std::move(finish)});
        return to_json(chunk);
    };
    const std::string head =
        R"({"id":"chatcmpl-2","object":"chat.completion.chunk","created":7,"model":"m","choices":[)";
    // Unset delta members are left out, but a null finish_reason is still written as null.
    EXPECT_EQ(chunk_with(StreamDelta{"assistant", std::nullopt, std::nullopt}, std::nullopt),
              head + R"({"index":0,"delta":{"role":"assistant"},"finish_reason":null}]})");
    // A delta with nothing set gives an empty object.
    EXPECT_EQ(chunk_with(StreamDelta{}, "stop"), head + R"({"index":0,"delta":{},"finish_reason":"stop"}]})");
    // An empty content string is present, so it is kept.
    EXPECT_EQ(chunk_with(StreamDelta{std::nullopt, "", std::nullopt}, std::nullopt),
              head + R"({"index":0,"delta":{"content":""},"finish_reason":null}]})");
    EXPECT_EQ(
        chunk_with(StreamDelta{"r", "c", "think"}, std::nullopt),
        head + R"({"index":0,"delta":{"role":"r","content":"c","reasoning_content":"think"},"finish_reason":null}]})");
}

TEST(ApiRecordJson, ModelListAppendsToAnExistingBuffer) {
    ModelsResponse models;
    models.data.push_back(ModelInfo{"qwen", "model", 1765000000, "local"});
    // append_json appends after existing text instead of replacing it, so the "data: " prefix
    // survives.
    std::string out = "data: ";
    append_json(out, models);
    EXPECT_EQ(
        out,
        R"(data: {"object":"list","data":[{"id":"qwen","object":"model","created":1765000000,"owned_by":"local"}]})");
    // An empty model list still writes "data" as an empty array.
    EXPECT_EQ(to_json(ModelsResponse{}), R"({"object":"list","data":[]})");
}

// The 500 body carries the failure message as it is, escaped, with bytes that are not UTF-8 replaced.
TEST(ApiRecordJson, ErrorBodyBytes) {
    // Each pair is a failure message and the exact body expected for it; the last case mixes
    // invalid bytes with a truncated sequence, and each becomes a replacement character.
    const std::pair<std::string, std::string> messages[] = {
        {"boom", R"({"error":{"message":"boom","type":"internal_error"}})"},
        {"", R"({"error":{"message":"","type":"internal_error"}})"},
        {"q\"b\\s/n\nt\tc\x01\x1f"
         "d\x7f",
         R"({"error":{"message":"q\"b\\s/n\nt\tc\u0001\u001fd)"
         "\x7f"
         R"(","type":"internal_error"}})"},
        {"caf\xc3\xa9 \xe6\xa8\xa1",
         "{\"error\":{\"message\":\"caf\xc3\xa9 \xe6\xa8\xa1\",\"type\":\"internal_error\"}}"},
        {"bad \xff\xfe cut\xe6\xa8",
         "{\"error\":{\"message\":\"bad \xef\xbf\xbd\xef\xbf\xbd cut\xef\xbf\xbd\",\"type\":\"internal_error\"}}"},
    };
    for (const auto& [message, body] : messages) {
        const auto response = tarnwick_server::api::to_response(tarnwick_server::api::internal_error(message));
        EXPECT_EQ(response.status, tarnwick_server::http::Status::internal_server_error);
        // Streaming the message makes a failure report which input it came from.
        EXPECT_EQ(response.body, body) << message;
    }
}

}  // namespace
