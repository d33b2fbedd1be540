#pragma once
// The JSON records of the HTTP API: the chat-completion request (read) and the response, stream
// chunk, error and model-list records (written compactly, keys in declared order).

#include <tarnwick_core/chat_template/messages.hpp>

#include <tarnwick/json/error.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_server::types {

struct ChatCompletionRequest {
    std::string model;  // required, never used
    std::vector<tarnwick_core::chat_template::ChatMessage> messages;
    std::optional<std::vector<tarnwick_core::chat_template::Tool>> tools;
    std::optional<std::uint64_t> max_tokens = 2048;  // missing: 2048; null: none
    bool stream = false;
    std::optional<bool> enable_thinking;
    std::optional<float> temperature;
    std::optional<float> top_p;
};

// Reads a whole request body. The error's kind tells malformed JSON (syntax) from a document of
// the wrong shape (data); it carries the message, line, column and path.
tarnwick::json::ReadResult<ChatCompletionRequest> read_chat_completion_request(std::string_view body);

// ---- non-streaming reply

struct ResponseFunctionCall {
    std::string name;
    std::string arguments;  // compact JSON object text, written as a string
};

struct ResponseToolCall {
    std::string id;
    std::string type = "function";
    ResponseFunctionCall function;
};

struct ResponseMessage {
    std::string role = "assistant";
    std::optional<std::string> content;                       // null when absent
    std::optional<std::string> reasoning_content;             // left out when absent
    std::optional<std::vector<ResponseToolCall>> tool_calls;  // left out when absent
};

struct Choice {
    std::uint64_t index = 0;
    ResponseMessage message;
    std::optional<std::string> finish_reason;  // null when absent
};

struct Usage {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t total_tokens = 0;
};

struct ChatCompletionResponse {
    std::string id;
    std::string object = "chat.completion";
    std::int64_t created = 0;
    std::string model;
    std::vector<Choice> choices;
    Usage usage;
};

// ---- stream chunks

struct StreamDelta {
    std::optional<std::string> role;  // each left out when absent
    std::optional<std::string> content;
    std::optional<std::string> reasoning_content;
};

struct StreamChoice {
    std::uint64_t index = 0;
    StreamDelta delta;
    std::optional<std::string> finish_reason;  // null when absent
};

struct ChatCompletionChunk {
    std::string id;
    std::string object = "chat.completion.chunk";
    std::int64_t created = 0;
    std::string model;
    std::vector<StreamChoice> choices;
};

// ---- failure

struct ErrorDetail {
    std::string message;
    std::string type;
};

struct ErrorResponse {
    ErrorDetail error;
};

// ---- model list

struct ModelInfo {
    std::string id;
    std::string object = "model";
    std::int64_t created = 0;
    std::string owned_by = "local";
};

struct ModelsResponse {
    std::string object = "list";
    std::vector<ModelInfo> data;
};

// Compact JSON, appended to `out` (one pass, one growing buffer) or returned.
void append_json(std::string& out, const ChatCompletionResponse& response);
void append_json(std::string& out, const ChatCompletionChunk& chunk);
void append_json(std::string& out, const ModelsResponse& models);
void append_json(std::string& out, const ErrorResponse& failure);

template <class Record>
std::string to_json(const Record& record) {
    std::string out;
    append_json(out, record);
    return out;
}

}  // namespace tarnwick_server::types
