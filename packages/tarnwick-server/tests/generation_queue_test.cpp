// The pipeline lock's queue in this process over the scripted model: more waiting requests than
// any thread cap, streaming and plain mixed, are served in the order they asked; requests waiting
// for their turn hold no decoded image and no raw body, and together no more than their budget;
// and a plain request whose client has gone by its turn is not generated.

#include "completion_support.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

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

    explicit HeldServer(std::size_t waiting_budget = tarnwick_server::api::waiting_requests_budget) {
        auto pipeline = load_pipeline(generated_model("scripted"));
        pipeline.set_piece_decoder([pieces = pieces](std::uint32_t) { return pieces->next(); });
        server = std::make_unique<CompletionServer>(std::move(pipeline), waiting_budget);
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

// Bytes this process has allocated and not freed, whatever the allocator keeps for reuse.
std::uint64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A request whose first user message names an image by a path of `bytes` characters: a record of
// about that size whose prompt stays short (the image, naming no file, is dropped).
Json request_naming_image(std::size_t bytes, bool stream) { return image_request(std::string(bytes, 'x'), stream); }

// What a waiting request's connection itself may hold, whatever its body was.
constexpr std::uint64_t connection_allowance = 128 << 10;

// A request of as many one-letter user messages as fit in `bytes`.
std::string tiny_messages(std::size_t bytes) {
    std::string body = R"({"model":"m","max_tokens":1,"messages":[)";
    constexpr std::string_view message = R"({"role":"user","content":"a"},)";
    while (body.size() + message.size() + 2 <= bytes) body += message;
    body.back() = ']';
    return body + "}";
}

// The reply text the n-th generation gives, as a plain reply or a stream.
void expect_generation(Client& client, bool stream, int n, std::string_view what) {
    const auto reply = client.read_reply(false, 60s);
    ASSERT_TRUE(reply) << "no reply to " << what;
    if (stream) {
        EXPECT_EQ(read_stream(*reply).content, std::to_string(n)) << what;
    } else {
        ASSERT_EQ(reply->status, 200u) << what << ": " << reply->body;
        EXPECT_EQ(Json::parse(reply->body)["choices"][0]["message"]["content"], std::to_string(n)) << what;
    }
}

TEST(GenerationQueue, WaitingRequestsKeepTheirRecordsButNotTheirBodies) {
    constexpr std::size_t limit = 2'097'152;
    const std::size_t frame = chat_request("Hi!", false, false, 1).dump().size();
    const std::size_t image_frame = request_naming_image(0, false).dump().size();
    struct Case {
        const char* name;
        std::function<std::string()> body;
        std::uint64_t most_per_request;
    };
    const std::vector<Case> cases = {
        {"a small request", [] { return chat_request("Hi!", false, false, 1).dump(); }, connection_allowance},
        {"a 2 MiB body of white space after a small request",
         [&] { return chat_request("Hi!", false, false, 1).dump() + std::string(limit - frame, ' '); }, 256 << 10},
        {"a 2 MiB body holding one long text",
         [&] { return request_naming_image(limit - image_frame - 2, false).dump(); }, 3 << 20},
        {"a 2 MiB body of tiny messages", [] { return tiny_messages(limit); }, 16 << 20},
    };
    // Plain requests: they wait with the route's frame, and a stream's route has returned by then.
    constexpr std::size_t queued = 8;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        HeldServer held;
        std::vector<std::string> bodies;
        for (std::size_t i = 0; i < queued; ++i) bodies.push_back(each.body());
        ASSERT_LE(bodies.back().size(), limit);
        const std::uint64_t before = heap_in_use();
        std::vector<std::unique_ptr<Client>> clients;
        for (std::size_t i = 0; i < queued; ++i) {
            clients.push_back(std::make_unique<Client>(held.server->port()));
            clients.back()->send(
                request_text("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, bodies[i]));
            ASSERT_TRUE(held.wait_for_waiting(i + 1, 30s)) << "request " << i << " never got into the queue";
        }
        const std::uint64_t during = heap_in_use();
        const std::uint64_t per_request = (std::max(during, before) - before) / queued;
        const std::uint64_t accounted = held.server->state().waiting_requests.used() / queued;
        RecordProperty(std::string("heap_per_waiting_request_bytes: ") + each.name, std::to_string(per_request));
        EXPECT_LT(per_request, each.most_per_request) << "of a body of " << bodies.back().size() << " bytes";
        // The budget counts the record at about what it holds; the connection's own buffers aside.
        EXPECT_GE(accounted * 5 / 4 + connection_allowance, per_request) << accounted << " accounted";
        EXPECT_LE(accounted, 2 * per_request) << accounted << " accounted";

        // Their clients leave, so the queue drains without rendering thousands of messages; a
        // last request shows that it has.
        clients.clear();
        auto last = held.send_chat(chat_request("Hi!", false, false, 1));
        ASSERT_TRUE(held.wait_for_waiting(queued + 1, 10s));
        held.pieces->release();
        ASSERT_TRUE(held.holder->read_reply(false, 60s));
        expect_generation(*last, false, 1, "the request after the queue");
    }
}

TEST(GenerationQueue, RequestsBeyondTheWaitingBudgetAreTurnedAwayUntilItFrees) {
    constexpr std::size_t record = 100'000;
    constexpr std::size_t budget = 1 << 20;
    HeldServer held(budget);
    const auto send = [&](bool stream) { return held.send_chat(request_naming_image(record, stream)); };

    // Each is queued or turned away; which one, the queue's length tells. Plain ones only: a
    // stream's answer begins before its turn.
    std::vector<std::unique_ptr<Client>> clients;
    std::optional<Reply> refusal;
    while (!refusal && clients.size() <= budget / record) {
        auto client = send(false);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (held.waiting() == clients.size() && !refusal && std::chrono::steady_clock::now() < deadline) {
            refusal = client->read_reply(false, 5ms);
        }
        if (!refusal) {
            ASSERT_EQ(held.waiting(), clients.size() + 1) << "neither queued nor answered";
            clients.push_back(std::move(client));
        }
    }
    ASSERT_TRUE(refusal) << clients.size() << " records of " << record << " bytes fitted a budget of " << budget;
    // Each one counted at about its size: neither free nor far above it.
    EXPECT_GE(clients.size(), budget / record / 2);
    EXPECT_EQ(refusal->status, 503u);
    EXPECT_EQ(refusal->header("retry-after"), "5");
    EXPECT_EQ(refusal->header("content-type"), "application/json");
    EXPECT_EQ(refusal->header("access-control-allow-origin"), "*");
    EXPECT_EQ(
        refusal->body,
        R"({"error":{"message":"Too many requests are waiting for the model; retry later","type":"server_overloaded"}})");
    // A stream is turned away alike, before its event stream begins; a small request still fits.
    const auto stream_refusal = send(true)->read_reply(false, 10s);
    ASSERT_TRUE(stream_refusal);
    EXPECT_EQ(stream_refusal->status, 503u);
    auto small = held.send_chat(chat_request("Hi!", false, false, 1));
    ASSERT_TRUE(held.wait_for_waiting(clients.size() + 1, 10s)) << "a small request was turned away";

    held.pieces->release();
    ASSERT_TRUE(held.holder->read_reply(false, 60s));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        expect_generation(*clients[i], false, static_cast<int>(i + 1), "request " + std::to_string(i));
    }
    expect_generation(*small, false, static_cast<int>(clients.size() + 1), "the small request");
    // Served, they gave their shares back.
    EXPECT_EQ(held.server->state().waiting_requests.used(), 0u);
    const auto again = post_chat(held.server->port(), request_naming_image(record, false), 60s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200u) << again->body;
}

TEST(GenerationQueue, PlainRequestsWhoseClientsHaveGoneAreNotGenerated) {
    HeldServer held;
    enum class Leaves { no, with_end_of_stream, with_reset };
    struct Queued {
        const char* name;
        bool stream;
        Leaves leaves;
        int generation;  // the one that serves it, 0 for none
    };
    // The first generation is the holder's; requests skipped take no number.
    const std::vector<Queued> queue = {
        {"a plain request whose client closed", false, Leaves::with_end_of_stream, 0},
        {"a plain request whose client reset", false, Leaves::with_reset, 0},
        {"a plain request whose client stays", false, Leaves::no, 1},
        {"a stream whose client closed", true, Leaves::with_end_of_stream, 2},
        {"a stream whose client stays", true, Leaves::no, 3},
        {"another plain request whose client closed", false, Leaves::with_end_of_stream, 0},
        {"the last plain request, whose client stays", false, Leaves::no, 4},
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (const Queued& each : queue) {
        clients.push_back(held.send_chat(chat_request("Hi!", each.stream, false, 1)));
        ASSERT_TRUE(held.wait_for_waiting(clients.size(), 10s)) << each.name << " never got into the queue";
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i].leaves == Leaves::with_end_of_stream) clients[i]->close();
        if (queue[i].leaves == Leaves::with_reset) clients[i]->reset();
    }
    held.pieces->release();
    ASSERT_TRUE(held.holder->read_reply(false, 60s));
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i].leaves != Leaves::no) continue;
        expect_generation(*clients[i], queue[i].stream, queue[i].generation, queue[i].name);
    }
    // A generation after them all shows how many ran.
    auto last = held.send_chat(chat_request("Hi!", false, false, 1));
    expect_generation(*last, false, 5, "a request after the queue");
}

}  // namespace
