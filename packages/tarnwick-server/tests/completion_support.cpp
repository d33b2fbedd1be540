#include "completion_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

namespace tarnwick_server::testing {

namespace fs = std::filesystem;

fs::path generated_model(std::string_view variant) {
    return fs::path(TARNWICK_BINARY_DIR) / "test-models" / std::string(variant);
}

ModelDirectory::ModelDirectory(std::string_view variant) {
    static std::atomic<int> serial{0};
    path_ = fs::temp_directory_path() /
            ("tarnwick-model-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::create_directories(path_);
    const fs::path source = generated_model(variant);
    fs::create_directory_symlink(source / "onnx", path_ / "onnx");
    fs::create_symlink(source / "config.json", path_ / "config.json");
    fs::create_symlink(fs::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json", path_ / "tokenizer.json");
}

ModelDirectory::~ModelDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

nlohmann::json chat_request(std::string_view user_text, bool stream, bool enable_thinking,
                            std::optional<std::uint64_t> max_tokens) {
    nlohmann::json body = {
        {"model", "whatever-the-client-says"},
        {"messages", {{{"role", "user"}, {"content", user_text}}}},
        {"stream", stream},
        {"enable_thinking", enable_thinking},
    };
    if (max_tokens) body["max_tokens"] = *max_tokens;
    return body;
}

std::optional<Reply> post_chat(std::uint16_t port, const nlohmann::json& body, std::chrono::milliseconds timeout) {
    Client client(port);
    client.send(request_text("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body.dump()));
    return client.read_reply(false, timeout);
}

std::optional<std::vector<std::string>> event_data(std::string_view body) {
    std::vector<std::string> events;
    while (!body.empty()) {
        const auto end = body.find("\n\n");
        if (end == std::string_view::npos || !body.starts_with("data: ")) return std::nullopt;
        const std::string_view data = body.substr(6, end - 6);
        if (data.find('\n') != std::string_view::npos) return std::nullopt;
        events.emplace_back(data);
        body.remove_prefix(end + 2);
    }
    return events;
}

StreamedReply read_stream(const Reply& reply) {
    StreamedReply out;
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "text/event-stream");
    EXPECT_EQ(reply.header("cache-control"), "no-cache");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    const auto events = event_data(reply.body);
    if (!events) {
        ADD_FAILURE() << "not an event stream: " << reply.body;
        return out;
    }
    for (const std::string& data : *events) {
        if (data == "[DONE]") {
            out.done = true;
            continue;
        }
        EXPECT_FALSE(out.done) << "event after [DONE]: " << data;
        out.chunks.push_back(nlohmann::json::parse(data));
    }
    EXPECT_TRUE(out.done) << reply.body;
    EXPECT_EQ(events->empty() ? "" : events->back(), "[DONE]");
    if (out.chunks.size() < 2) {
        ADD_FAILURE() << "fewer than two chunks: " << reply.body;
        return out;
    }
    const auto& first = out.chunks.front();
    EXPECT_EQ(first["choices"][0]["delta"], (nlohmann::json{{"role", "assistant"}}));
    EXPECT_TRUE(first["choices"][0]["finish_reason"].is_null());
    EXPECT_EQ(out.chunks.back()["choices"][0]["delta"], nlohmann::json::object());
    EXPECT_EQ(out.chunks.back()["choices"][0]["finish_reason"], "stop");
    for (const auto& chunk : out.chunks) {
        EXPECT_EQ(chunk["id"], first["id"]);
        EXPECT_EQ(chunk["created"], first["created"]);
        EXPECT_EQ(chunk["model"], first["model"]);
        EXPECT_EQ(chunk["object"], "chat.completion.chunk");
        EXPECT_FALSE(chunk.contains("usage"));
        EXPECT_EQ(chunk["choices"].size(), 1u);
        EXPECT_EQ(chunk["choices"][0]["index"], 0);
    }
    for (std::size_t i = 1; i + 1 < out.chunks.size(); ++i) {
        const auto& choice = out.chunks[i]["choices"][0];
        EXPECT_TRUE(choice["finish_reason"].is_null());
        const auto& delta = choice["delta"];
        EXPECT_EQ(delta.size(), 1u) << delta;
        if (delta.contains("reasoning_content")) {
            out.deltas.push_back("R:" + delta["reasoning_content"].get<std::string>());
            out.reasoning += delta["reasoning_content"].get<std::string>();
        } else {
            out.deltas.push_back("C:" + delta.at("content").get<std::string>());
            out.content += delta["content"].get<std::string>();
        }
    }
    return out;
}

}  // namespace tarnwick_server::testing
