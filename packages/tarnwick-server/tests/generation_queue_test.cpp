// The pipeline lock's queue in this process over the scripted model: more waiting requests than
// any thread cap, streaming and plain mixed, are served in the order they asked; and requests
// waiting for their turn hold no decoded image.

#include "completion_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace tarnwick_server::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Pieces that number the generations (with max_tokens 1 each asks for one piece: the n-th
// generation gets "n"); the first one holds the pipeline until released.
class NumberedPieces {
public:
    tarnwick::Result<std::string> next() {
        std::unique_lock lock(mutex_);
        const int n = calls_++;
        if (n == 0) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return std::to_string(n);
    }
    bool wait_until_held(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool held_ = false;
    bool released_ = false;
};

// The scripted model behind the real handler, whose first generation holds the pipeline.
struct HeldServer {
    std::shared_ptr<NumberedPieces> pieces = std::make_shared<NumberedPieces>();
    std::unique_ptr<CompletionServer> server;
    std::unique_ptr<Client> holder;

    HeldServer() {
        auto pipeline = load_pipeline(generated_model("scripted"));
        pipeline.set_piece_decoder([pieces = pieces](std::uint32_t) { return pieces->next(); });
        server = std::make_unique<CompletionServer>(std::move(pipeline));
        holder = send_chat(chat_request("Hold on.", true, false, 1));
        if (!pieces->wait_until_held(30s)) throw std::runtime_error("the first generation did not start");
    }
    ~HeldServer() {
        pieces->release();
        // A server whose queue got stuck cannot be torn down; the process exit ends it.
        if (::testing::Test::HasFailure()) (void)server.release();
    }
    std::unique_ptr<Client> send_chat(const Json& body) const {
        auto client = std::make_unique<Client>(server->port());
        client->send(request_text("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body.dump()));
        return client;
    }
    std::size_t waiting() { return server->state().pipeline.waiting(); }
    bool wait_for_waiting(std::size_t count, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (waiting() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    }
};

TEST(GenerationQueue, MoreWaitersThanAnyThreadCapAreServedInArrivalOrder) {
    constexpr std::size_t queued = 2000;  // far above the blocking pool's 512 threads
    ASSERT_GE(raise_descriptor_limit(), 2 * queued + 64) << "two descriptors per connection in this process";
    HeldServer held;
    auto plain = [](std::size_t i) { return i % 100 == 99; };

    // Each asks only once the one before it is in the queue, so the order is known.
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < queued; ++i) {
        clients.push_back(held.send_chat(chat_request("Hi!", !plain(i), false, 1)));
        ASSERT_TRUE(held.wait_for_waiting(i + 1, 10s))
            << "request " << i << " never got into the queue; " << held.waiting() << " wait";
    }
    held.pieces->release();

    const auto first = held.holder->read_reply(false, 60s);
    ASSERT_TRUE(first);
    EXPECT_EQ(read_stream(*first).content, "0");
    for (std::size_t i = 0; i < queued; ++i) {
        const auto reply = clients[i]->read_reply(false, 60s);
        ASSERT_TRUE(reply) << "no reply to request " << i;
        const std::string expected = std::to_string(i + 1);
        if (plain(i)) {
            ASSERT_EQ(reply->status, 200u) << reply->body;
            EXPECT_EQ(Json::parse(reply->body)["choices"][0]["message"]["content"], expected) << "request " << i;
        } else {
            EXPECT_EQ(read_stream(*reply).content, expected) << "request " << i;
        }
    }
}

Json image_request(const std::string& url, bool stream) {
    Json body = chat_request("", stream, false, 1);
    body["messages"][0]["content"] = Json::array(
        {{{"type", "text"}, {"text", "What is this?"}}, {{"type", "image_url"}, {"image_url", {{"url", url}}}}});
    return body;
}

TEST(GenerationQueue, WaitingRequestsHoldNoDecodedImage) {
    constexpr int side = 2048;
    const std::string png = large_png(side).string();
    constexpr std::uint64_t decoded_bytes = std::uint64_t(side) * side * 3;
    HeldServer held;

    const std::uint64_t before = process_memory(::getpid(), "VmRSS");
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < 3; ++i) {
        clients.push_back(held.send_chat(image_request(png, i == 1)));
        ASSERT_TRUE(held.wait_for_waiting(i + 1, 60s)) << "request " << i << " never got into the queue";
    }
    const std::uint64_t during = process_memory(::getpid(), "VmRSS");
    EXPECT_LT(during, before + decoded_bytes / 2)
        << "three waiting requests took " << (during - before) / 1024 << " kB";

    // Their turn comes: each decodes its image, which the scripted model, having no vision
    // encoder, then refuses.
    held.pieces->release();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto reply = clients[i]->read_reply(false, 60s);
        ASSERT_TRUE(reply) << "no reply to request " << i;
        if (i == 1) {
            EXPECT_EQ(read_stream(*reply).deltas, std::vector<std::string>{});
        } else {
            EXPECT_EQ(reply->status, 500u);
            EXPECT_EQ(reply->body, R"({"error":{"message":"Vision encoder not loaded","type":"internal_error"}})");
        }
    }
}

}  // namespace
