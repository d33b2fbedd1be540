#pragma once
// Test support for chat completions: generated model directories, the real handler in this
// process and the real binary as a child, requests and the parsing of replies and event streams.

#include "http_support.hpp"

#include <tarnwick_server/api/app_state.hpp>

#include <tarnwick_core/inference/pipeline.hpp>

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_server::testing {

// A generated model directory of the build; "scripted" is complete, the others lack a tokenizer.
std::filesystem::path generated_model(std::string_view variant);

// The graphs and configuration of a generated variant with the real Qwen3 tokenizer, in a
// directory of its own that goes with the object. Each file is a link of its own, so that a test
// may replace one (never write through it).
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

tarnwick_core::inference::InferencePipeline load_pipeline(const std::filesystem::path& dir);

// The whole of a file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

// The real handler behind the real routes, over one pipeline, on a loopback port.
class CompletionServer {
public:
    explicit CompletionServer(tarnwick_core::inference::InferencePipeline pipeline,
                              std::size_t waiting_budget = api::waiting_requests_budget);
    ~CompletionServer();
    std::uint16_t port() const { return server_->port(); }
    // Its pipeline lock tells how many requests wait for their turn.
    api::AppState& state() { return *state_; }

private:
    std::shared_ptr<api::AppState> state_;
    std::unique_ptr<runtime::BlockingPool> pool_;
    std::optional<InProcessServer> server_;
};

// tarnwick-server on a loopback port over `model_dir`, its standard output in a file; killed at
// the end.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& model_dir, std::string log_levels = "info");
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool alive() const;
    std::string log() const;
    // Waits until the log holds `text`.
    bool wait_for_log(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

private:
    std::uint16_t port_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

// A field of /proc/PID/status given in kB ("VmRSS", "VmHWM"), in bytes; 0 when unreadable.
std::uint64_t process_memory(pid_t pid, std::string_view field);

// Raises this process's soft limit of open descriptors (inherited by the servers it starts) to
// the hard limit; returns the limit in force.
std::uint64_t raise_descriptor_limit();

// A side x side RGB PNG, small on disk but slow to decode, written once per test process; it goes
// at exit.
const std::filesystem::path& large_png(int side = 4096);

// Standard base64 with padding, for the data URLs of image requests.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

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
