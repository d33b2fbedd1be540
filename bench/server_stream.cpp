// Streaming through the whole server beside the pipeline in-process, on the realistic generated
// decoder, in one run: tarnwick-server is started on a loopback port over the same model, and
// each round runs the same greedy generation once in-process (InferencePipeline::generate) and
// once as a streamed chat completion over HTTP, in alternating order. Reported per side, as the
// median and the best round: the time to the first token (request sent, or generate called, to
// the first content piece) and the decode rate (pieces after the first over the time since the
// first).
//
//   bench_server_stream [rounds=7] [max_tokens=64] [generated model dir=realistic]
//
// On the tiny "standard" test decoder a step is short, so the difference between the two rates
// shows the absolute cost per piece of the HTTP road.

#include "../packages/tarnwick-server/tests/child_process.hpp"

#include <tarnwick/log.hpp>
#include <tarnwick_core/inference/pipeline.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarnwick_core::chat_template::ChatMessage;
using tarnwick_core::inference::GenerationParams;
using tarnwick_core::inference::InferencePipeline;

constexpr std::string_view kPrompt = "Write a short story about a lighthouse keeper.";

struct Run {
    double first_token_ms = 0;
    double tokens_per_second = 0;
    std::size_t pieces = 0;
};

Run summarize(Clock::time_point start, const std::vector<Clock::time_point>& pieces) {
    Run run;
    run.pieces = pieces.size();
    if (pieces.empty()) return run;
    run.first_token_ms = std::chrono::duration<double, std::milli>(pieces.front() - start).count();
    if (pieces.size() > 1) {
        const double seconds = std::chrono::duration<double>(pieces.back() - pieces.front()).count();
        run.tokens_per_second = static_cast<double>(pieces.size() - 1) / seconds;
    }
    return run;
}

Run in_process_here(InferencePipeline& pipeline, std::uint64_t max_tokens) {
    const std::vector<ChatMessage> messages = {
        ChatMessage{"user", std::string(kPrompt), std::nullopt, std::nullopt, std::nullopt}};
    std::vector<Clock::time_point> pieces;
    pieces.reserve(max_tokens);
    const auto start = Clock::now();
    auto result = pipeline.generate(messages, std::nullopt, nullptr, GenerationParams{max_tokens, false},
                                    [&](std::string_view) { pieces.push_back(Clock::now()); });
    if (!result) throw std::runtime_error(result.error().message());
    return summarize(start, pieces);
}

// On a thread of its own, as the server's generations run on a pool thread.
Run in_process(InferencePipeline& pipeline, std::uint64_t max_tokens) {
    Run run;
    std::thread([&] { run = in_process_here(pipeline, max_tokens); }).join();
    return run;
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One streamed completion; each content event is stamped as its bytes arrive. Every event is
// one chunk of the chunked body, so events are found whole in the byte stream.
Run over_http(std::uint16_t port, std::uint64_t max_tokens) {
    const std::string body = R"({"model":"bench","stream":true,"max_tokens":)" + std::to_string(max_tokens) +
                             R"(,"messages":[{"role":"user","content":")" + std::string(kPrompt) + R"("}]})";
    const std::string request =
        "POST /v1/chat/completions HTTP/1.1\r\nhost: 127.0.0.1\r\n"
        "content-type: application/json\r\nconnection: close\r\ncontent-length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<Clock::time_point> pieces;
    pieces.reserve(max_tokens);
    const auto start = Clock::now();
    const int fd = connect_loopback(port);
    if (fd < 0) throw std::runtime_error("cannot connect to the server");
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("short send");
    }
    std::string received;
    std::size_t scanned = 0;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        const auto now = Clock::now();
        received.append(buffer, static_cast<std::size_t>(n));
        for (;;) {
            const auto event = received.find("data: ", scanned);
            if (event == std::string::npos) break;
            const auto end = received.find("\n\n", event);
            if (end == std::string::npos) break;
            if (received.find(R"("delta":{"content":)", event) < end) {
                pieces.push_back(now);
            }
            scanned = end + 2;
        }
        if (received.find("data: [DONE]\n\n") != std::string::npos) break;
    }
    ::close(fd);
    return summarize(start, pieces);
}

class ServerProcess {
public:
    ServerProcess(const fs::path& model_dir, std::uint16_t port, const fs::path& log) {
        // The server logs at the levels this benchmark was started with.
        std::vector<std::string> env;
        for (const char* name : {"SPDLOG_LEVEL", "NO_COLOR"}) {
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        pid_ = tarnwick_server::testing::spawn_process(TARNWICK_SERVER_BINARY,
                                                       {TARNWICK_SERVER_BINARY, "--model-dir", model_dir.string(),
                                                        "--host", "127.0.0.1", "--port", std::to_string(port)},
                                                       env, log);
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        for (;;) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find("Server listening on") != std::string::npos) break;
            if (Clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) != 0) {
                throw std::runtime_error("the server did not start: " + text.str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ServerProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The best run is the one least disturbed by the rest of the machine.
double best(const std::vector<double>& values, bool lowest) {
    return lowest ? *std::min_element(values.begin(), values.end()) : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
    tarnwick::log::install_from_environment();  // as the server does, so both sides log alike
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 7;
    const std::uint64_t max_tokens = argc > 2 ? std::stoull(argv[2]) : 64;

    const fs::path dir = fs::temp_directory_path() / ("tarnwick-bench-server-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path source = fs::absolute(argc > 3 ? fs::path(argv[3]) : fs::path(TARNWICK_BENCH_MODEL_DIR));
    fs::create_directory_symlink(source / "onnx", dir / "onnx");
    fs::create_symlink(source / "config.json", dir / "config.json");
    fs::create_symlink(fs::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json", dir / "tokenizer.json");

    int status = 0;
    try {
        auto loaded = InferencePipeline::load(dir);
        if (!loaded) throw std::runtime_error(loaded.error().message());
        InferencePipeline pipeline = std::move(*loaded);
        const std::uint16_t port = tarnwick_server::testing::free_port();
        ServerProcess server(dir, port, dir / "server.log");

        in_process(pipeline, max_tokens);  // warm-up of both sides
        over_http(port, max_tokens);
        std::vector<double> local_first, local_rate, http_first, http_rate;
        std::size_t local_pieces = 0, http_pieces = 0;
        for (int round = 0; round < rounds; ++round) {
            const bool local_first_in_round = round % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == local_first_in_round) {
                    const Run run = in_process(pipeline, max_tokens);
                    local_first.push_back(run.first_token_ms);
                    local_rate.push_back(run.tokens_per_second);
                    local_pieces = run.pieces;
                } else {
                    const Run run = over_http(port, max_tokens);
                    http_first.push_back(run.first_token_ms);
                    http_rate.push_back(run.tokens_per_second);
                    http_pieces = run.pieces;
                }
            }
        }
        if (local_pieces != http_pieces) {
            std::fprintf(stderr, "the two sides produced %zu and %zu pieces\n", local_pieces, http_pieces);
            status = 1;
        }
        std::printf("%d rounds, %zu pieces each, model %s\n", rounds, http_pieces, source.filename().c_str());
        std::printf("%-28s %16s %14s\n", "", "first token (ms)", "tokens/s");
        for (const bool use_best : {false, true}) {
            const char* label = use_best ? "best" : "median";
            const double lf = use_best ? best(local_first, true) : median(local_first);
            const double hf = use_best ? best(http_first, true) : median(http_first);
            const double lr = use_best ? best(local_rate, false) : median(local_rate);
            const double hr = use_best ? best(http_rate, false) : median(http_rate);
            std::printf("%-6s generate in-process   %16.2f %14.2f\n", label, lf, lr);
            std::printf("%-6s HTTP event stream     %16.2f %14.2f\n", label, hf, hr);
            std::printf("%-6s HTTP adds %.2f ms to the first token and %.1f us to each piece; rate ratio %.4f\n", label,
                        hf - lf, 1e6 / hr - 1e6 / lr, hr / lr);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server_stream: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}
