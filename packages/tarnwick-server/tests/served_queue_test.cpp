// The real binary on the scripted model under a queue and under image decoding: thousands of
// waiting requests finish without the server's memory growing with them, and the health probe
// stays quick while an image is decoded for another request.

#include "completion_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace tarnwick_server::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::string_view kGreeting =
    "Hello! I am the Tarnwick demo model, a synthetic stand-in that always gives this reply. "
    "Serve a real model directory for real answers.";

// What thousands of waiting requests may add to the server's resident size: their connections
// and records, far from a thread or a decoded image each.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kResidentAllowance = 512ull << 20;  // ASan keeps up to 256 MiB of freed memory
#else
constexpr std::uint64_t kResidentAllowance = 256ull << 20;
#endif

std::string post_text(const Json& body) {
    return request_text("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body.dump());
}

// The highest resident size of a process while it runs, sampled.
class PeakResident {
public:
    explicit PeakResident(pid_t pid)
        : sampler_([this, pid] {
              while (!stop_) {
                  peak_ = std::max<std::uint64_t>(peak_, process_memory(pid, "VmRSS"));
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~PeakResident() { finish(); }
    std::uint64_t finish() {
        stop_ = true;
        if (sampler_.joinable()) sampler_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> peak_{0};
    std::thread sampler_;
};

TEST(ServedQueue, ThousandsOfWaitingStreamsAndPlainRequestsAllFinish) {
    constexpr std::size_t requests = 2000;  // far above the blocking pool's 512 threads
    ASSERT_GE(raise_descriptor_limit(), requests + 64) << "the server inherits this process's limit";
    ServerProcess server(generated_model("scripted"));
    auto plain = [](std::size_t i) { return i % 100 == 99; };
    // A few tokens each: the queue is the point, not the length of the replies.
    constexpr std::uint64_t tokens = 4;
    const auto warm = post_chat(server.port(), chat_request("Hi!", false, false, tokens));
    ASSERT_TRUE(warm);
    ASSERT_EQ(warm->status, 200u);
    const Json reply_text = Json::parse(warm->body)["choices"][0]["message"]["content"];
    ASSERT_EQ(kGreeting.rfind(reply_text.get<std::string>(), 0), 0u) << reply_text;
    const std::uint64_t idle = process_memory(server.pid(), "VmRSS");
    PeakResident peak(server.pid());

    // Sent faster than they are served, so most of them wait for the model at once.
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < requests; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        clients.back()->send(post_text(chat_request("Hi!", !plain(i), false, tokens)));
    }
    const auto deadline = Clock::now() + 120s;
    for (std::size_t i = 0; i < requests; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto reply = clients[i]->read_reply(false, std::max(left, 1ms));
        ASSERT_TRUE(reply) << "request " << i << " did not finish in time";
        if (plain(i)) {
            ASSERT_EQ(reply->status, 200u) << reply->body;
            EXPECT_EQ(Json::parse(reply->body)["choices"][0]["message"]["content"], reply_text);
        } else {
            EXPECT_EQ(read_stream(*reply).content, reply_text) << "request " << i;
        }
        clients[i].reset();
    }
    const std::uint64_t highest = peak.finish();
    RecordProperty("resident_growth_kb", std::to_string((std::max(highest, idle) - idle) / 1024));
    EXPECT_LT(highest, idle + kResidentAllowance)
        << "idle " << idle / 1024 << " kB, highest " << highest / 1024 << " kB";
    EXPECT_TRUE(server.alive());
}

TEST(ServedImages, HealthAnswersQuicklyWhileAnImageIsDecoded) {
    const std::string png = large_png().string();
    ServerProcess server(generated_model("scripted"));
    Json body = chat_request("", false, false, 1);
    body["messages"][0]["content"] = Json::array({{{"type", "image_url"}, {"image_url", {{"url", png}}}}});

    // The slowest of a few probes while one decode runs: three on each event loop (connections
    // go to the loops in turn), so one of them meets a loop that would be busy decoding. Any probe
    // may be late now and then on a loaded machine, so the best of three decodes counts.
    const std::size_t probes = 3 * std::max(1u, std::thread::hardware_concurrency());
    auto slowest_probe = [&] {
        std::atomic<bool> answered{false};
        std::optional<Reply> image_reply;
        std::thread image_request([&] {
            image_reply = post_chat(server.port(), body, 60s);
            answered = true;
        });
        std::this_thread::sleep_for(50ms);  // the decode is under way
        auto slowest = Clock::duration::zero();
        for (std::size_t i = 0; i < probes; ++i) {
            const auto start = Clock::now();
            const auto health = exchange(server.port(), request_text("GET", "/health"));
            slowest = std::max(slowest, Clock::now() - start);
            EXPECT_TRUE(health && health->status == 200u);
        }
        EXPECT_FALSE(answered) << "the decode was over before the probes were";
        image_request.join();
        EXPECT_TRUE(image_reply);
        // The model, having no vision encoder, refuses the image once decoded.
        if (image_reply) {
            EXPECT_EQ(image_reply->body,
                      R"({"error":{"message":"Vision encoder not loaded","type":"internal_error"}})");
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(slowest);
    };
    std::vector<std::chrono::milliseconds> slowest;
    while (slowest.size() < 3 && (slowest.empty() || slowest.back() >= 100ms) && !HasFailure()) {
        slowest.push_back(slowest_probe());
    }
    ASSERT_FALSE(slowest.empty());
    EXPECT_LT(slowest.back(), 100ms) << "slowest /health per decode: " << ::testing::PrintToString([&] {
        std::vector<long> ms;
        for (const auto& each : slowest) ms.push_back(static_cast<long>(each.count()));
        return ms;
    }()) << " ms";
}

}  // namespace
