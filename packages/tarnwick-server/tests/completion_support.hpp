#pragma once
// Test support for chat completions: generated model directories, requests and the parsing of
// replies and event streams.

#include "http_support.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_server::testing {

// A generated model directory of the build; "scripted" is complete, the others lack a tokenizer.
std::filesystem::path generated_model(std::string_view variant);

// The graphs and configuration of a generated variant with the real Qwen3 tokenizer, in a
// directory of its own that goes with the object.
class ModelDirectory {
public:
    explicit ModelDirectory(std::string_view variant);
    ~ModelDirectory();
    ModelDirectory(const ModelDirectory&) = delete;
    ModelDirectory& operator=(const ModelDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A chat request with one user message.
nlohmann::json chat_request(std::string_view user_text, bool stream, bool enable_thinking,
                            std::optional<std::uint64_t> max_tokens = std::nullopt);

// POST /v1/chat/completions on a fresh connection.
std::optional<Reply> post_chat(std::uint16_t port, const nlohmann::json& body,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The data of every event of an event-stream body, or nothing when the body is not a sequence of
// "data: ...\n\n" events.
std::optional<std::vector<std::string>> event_data(std::string_view body);

// A streamed reply read back: every chunk, and the deltas as "R:" reasoning or "C:" content.
struct StreamedReply {
    std::vector<nlohmann::json> chunks;  // "[DONE]" excluded
    std::vector<std::string> deltas;     // between the opening and the final chunk
    std::string reasoning;
    std::string content;
    bool done = false;  // the last event was "[DONE]"
};

// Checks the framing, the opening and final chunks and the shared identity of the chunks; fails
// the calling test (through gtest) on the first fault.
StreamedReply read_stream(const Reply& reply);

}  // namespace tarnwick_server::testing
