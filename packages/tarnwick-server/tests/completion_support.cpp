/*
 * Builds the fixtures the chat-completion tests share: a per-object copy of a generated model
 * directory made of symbolic links, a pipeline loader that turns load errors into exceptions, the
 * real handler served in this process over a blocking pool, and the real server binary run as a
 * child whose log file is polled until it is ready. Helpers build chat requests and post each on a
 * fresh connection. read_stream splits an event-stream body with event_data, checks its framing
 * and chunk identity through gtest, and then collects the deltas. Smaller helpers read process
 * memory from /proc, raise the descriptor limit, base64-encode bytes and write large PNGs once per
 * side through a Python child.
 */
#include "completion_support.hpp"

#include "child_process.hpp"

#include <tarnwick_server/api/chat_completions.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace tarnwick_server::testing {

namespace fs = std::filesystem;

fs::path generated_model(std::string_view variant) {
    return fs::path(TARNWICK_BINARY_DIR) / "test-models" / std::string(variant);
}

ModelDirectory::ModelDirectory(std::string_view variant) {
    // The process id and this per-process counter together keep the directories of concurrent
    // objects and of parallel test processes apart.
    static std::atomic<int> serial{0};
    path_ =
        fs::temp_directory_path() / ("tarnwick-model-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    const fs::path source = generated_model(variant);
    fs::create_directories(path_ / "onnx");
    // Each graph file gets a link of its own rather than linking the whole onnx directory, so a
    // test can swap a single file.
    for (const auto& graph : fs::directory_iterator(source / "onnx"))
        fs::create_symlink(graph.path(), path_ / "onnx" / graph.path().filename());
    fs::create_symlink(source / "config.json", path_ / "config.json");
    fs::create_symlink(fs::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json", path_ / "tokenizer.json");
}

ModelDirectory::~ModelDirectory() {
    // The error_code overload keeps the destructor from throwing; remove_all deletes the links
    // themselves, not the build's files they point to.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

tarnwick_core::inference::InferencePipeline load_pipeline(const fs::path& dir) {
    auto pipeline = tarnwick_core::inference::InferencePipeline::load(dir);
    // Turns the result type's error into an exception, so a failed load ends the test at once and
    // the pipeline can be built inside initializer expressions.
    if (!pipeline) throw std::runtime_error(pipeline.error().message());
    return std::move(*pipeline);
}

CompletionServer::CompletionServer(tarnwick_core::inference::InferencePipeline pipeline, std::size_t waiting_budget)
    : state_(std::make_shared<api::AppState>(std::move(pipeline), "test-model", waiting_budget)),
      pool_(std::make_unique<runtime::BlockingPool>()) {
    // The lambda holds a raw pointer to the pool, so the pool must outlive the router; the
    // destructor's reset order keeps that true.
    server_.emplace(api::make_router(
        state_, [pool = pool_.get()](std::shared_ptr<api::AppState> s, types::ChatCompletionRequest request,
                                     http::ClientGoneProbe client_gone) {
            return api::chat_completions(std::move(s), *pool, std::move(request), std::move(client_gone));
        }));
}

CompletionServer::~CompletionServer() {
    pool_.reset();  // generations end first: they post back to the server's loops
    server_.reset();
}

ServerProcess::ServerProcess(const fs::path& model_dir, std::string log_levels) : port_(free_port()) {
    using Clock = std::chrono::steady_clock;
    log_ = fs::temp_directory_path() /
           ("tarnwick-completion-" + std::to_string(::getpid()) + "-" + std::to_string(port_) + ".log");
    pid_ = spawn_process(TARNWICK_SERVER_BINARY,
                         {TARNWICK_SERVER_BINARY, "--model-dir", model_dir.string(), "--host", "127.0.0.1", "--port",
                          std::to_string(port_)},
                         {"NO_COLOR=1", "SPDLOG_LEVEL=" + log_levels}, log_);
    // Readiness is judged only from the log text; the loop polls every 10 ms and throws with the
    // whole log if the child dies or 30 seconds pass.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (log().find("Server listening on") == std::string::npos) {
        if (Clock::now() > deadline || !alive()) throw std::runtime_error("server did not start: " + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ServerProcess::~ServerProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    fs::remove(log_);
}

// waitpid with WNOHANG returns 0 while the child still runs; once it has exited (and is reaped
// here), the result is the pid or -1, so this reports false.
bool ServerProcess::alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string file_text(const fs::path& path) {
    // Binary mode keeps the bytes as written; a file that cannot be opened yields an empty string
    // instead of throwing.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ServerProcess::log() const { return file_text(log_); }

bool ServerProcess::wait_for_log(std::string_view text, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::uint64_t process_memory(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        // stoull skips the spaces after the colon and stops at " kB"; for example "VmRSS:   5120
        // kB" gives 5120 * 1024 = 5242880 bytes.
        if (line.starts_with(prefix)) return std::stoull(line.substr(prefix.size())) * 1024;
    }
    return 0;
}

std::uint64_t raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is raised, up to the hard limit; the limit is read again afterwards so
    // the value returned is the one actually in force, even if setrlimit failed.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Packs up to three bytes into 24 bits, with missing bytes read as zero; for {0x4d, 0x61}
        // n is 0x4d6100.
        const std::uint32_t n =
            bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        // Each output character takes 6 bits from the top down; for 0x4d6100 the indices are 19,
        // 22 and 4, and a missing third byte turns the fourth character into '=', giving "TWE=".
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

const fs::path& large_png(int side) {
    static std::mutex mutex;
    static std::map<int, fs::path> written;
    std::lock_guard lock(mutex);
    // Files are cached per side under the mutex, and the reference returned stays valid because
    // std::map nodes never move.
    if (const auto it = written.find(side); it != written.end()) return it->second;
    const fs::path file = fs::temp_directory_path() /
                          ("tarnwick-large-" + std::to_string(::getpid()) + "-" + std::to_string(side) + ".png");
    // Patterned, not flat: small to store, yet every pixel is decoded.
    const std::string script =
        "import sys, numpy as np\n"
        "from PIL import Image\n"
        "side = int(sys.argv[2])\n"
        "i = np.arange(side, dtype=np.uint32)\n"
        "rgb = np.empty((side, side, 3), np.uint8)\n"
        "rgb[..., 0] = (i * 7 % 256).astype(np.uint8)[None, :]\n"
        "rgb[..., 1] = (i * 5 % 256).astype(np.uint8)[:, None]\n"
        "rgb[..., 2] = ((i[None, :] + i[:, None]) * 3 % 256).astype(np.uint8)\n"
        "Image.fromarray(rgb).save(sys.argv[1], compress_level=1)\n";
    const pid_t pid = spawn_process(
        TARNWICK_PYTHON, {TARNWICK_PYTHON, "-c", script, file.string(), std::to_string(side)}, {}, "/dev/null");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A nonzero exit, a signal or a missing file all count as failure, since the child's output
    // goes to /dev/null and nothing else reports an error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(file)) {
        throw std::runtime_error("cannot write " + file.string());
    }
    // The cleanup is registered on the first insertion only, and it removes every file written by
    // then.
    if (written.empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const auto& entry : written) fs::remove(entry.second, ignored);
        });
    }
    return written.emplace(side, file).first->second;
}

nlohmann::json chat_request(std::string_view user_text, bool stream, bool enable_thinking,
                            std::optional<std::uint64_t> max_tokens) {
    // The model name is arbitrary; the tests expect the server's own name in the replies.
    nlohmann::json body = {
        {"model", "whatever-the-client-says"},
        {"messages", {{{"role", "user"}, {"content", user_text}}}},
        {"stream", stream},
        {"enable_thinking", enable_thinking},
    };
    // max_tokens is left out unless it is given, so the server's default applies.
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
        // Every event must begin with "data: " and end with a blank line; text left over without
        // "\n\n" makes the whole body invalid. For example, "data: a\n\ndata: [DONE]\n\n" gives
        // {"a", "[DONE]"}.
        if (end == std::string_view::npos || !body.starts_with("data: ")) return std::nullopt;
        const std::string_view data = body.substr(6, end - 6);
        // Data split over several lines is rejected, not joined.
        if (data.find('\n') != std::string_view::npos) return std::nullopt;
        events.emplace_back(data);
        body.remove_prefix(end + 2);
    }
    return events;
}

StreamedReply read_stream(const Reply& reply) {
    StreamedReply out;
    // These are non-fatal checks, so the parsing below still runs and reports its own failures in
    // the same test.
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
    // At least the opening role chunk and the final stop chunk are needed before the first and
    // last chunks can be checked.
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
    // Only the chunks between the opening and the final one carry text, and each of them must hold
    // exactly one of reasoning_content or content.
    for (std::size_t i = 1; i + 1 < out.chunks.size(); ++i) {
        const auto& choice = out.chunks[i]["choices"][0];
        EXPECT_TRUE(choice["finish_reason"].is_null());
        const auto& delta = choice["delta"];
        EXPECT_EQ(delta.size(), 1u) << delta;
        if (delta.contains("reasoning_content")) {
            out.deltas.push_back("R:" + delta["reasoning_content"].get<std::string>());
            out.reasoning += delta["reasoning_content"].get<std::string>();
        } else {
            // at() is used so that a delta holding neither field throws instead of quietly adding
            // a null.
            out.deltas.push_back("C:" + delta.at("content").get<std::string>());
            out.content += delta["content"].get<std::string>();
        }
    }
    return out;
}

}  // namespace tarnwick_server::testing
