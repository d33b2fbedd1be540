// What a connection does with the bytes around a request: message framing (transfer codings,
// empty lines before a request), the limits on requests that never finish or answers never
// taken, and the share of connections kept for new clients.

#include "http_support.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace tarnwick_server;
using namespace tarnwick_server::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far more than the socket buffers hold: a client that stops reading holds the server's write.
constexpr int big_stream_events = 40;

// Events made by every stream so far.
std::atomic<int> events_made{0};

// `count` events of `size` bytes each, each one after `pause`.
class PacedEvents final : public http::EventSource {
public:
    PacedEvents(int count, std::size_t size, std::chrono::milliseconds pause)
        : left_(count), size_(size), pause_(pause) {}
    boost::asio::awaitable<std::optional<std::string>> next_event() override {
        if (left_ == 0) co_return std::nullopt;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause_);
        co_await timer.async_wait(boost::asio::use_awaitable);
        --left_;
        ++events_made;
        co_return std::string(size_, 'e');
    }

private:
    int left_;
    std::size_t size_;
    std::chrono::milliseconds pause_;
};

constexpr std::size_t big_body_size = 256 * 1024;

// GET /health answers "ok"; POST /echo answers its body, or 400 with the reason it could not be
// read; GET /slow answers after `slow`; GET /big answers a large body; GET /stream sends large
// events at once, or small ones `slow` apart when asked for "?paced".
std::shared_ptr<const http::Router> test_router(std::chrono::milliseconds slow) {
    auto router = std::make_shared<http::Router>();
    router->route("/health", http::Method::get, [](http::Request&) -> boost::asio::awaitable<http::Response> {
        co_return http::Response::text(http::Status::ok, "ok");
    });
    router->route("/echo", http::Method::post, [](http::Request& request) -> boost::asio::awaitable<http::Response> {
        auto body = co_await request.read_body(1 << 20);
        if (auto* error = std::get_if<http::BodyError>(&body)) {
            co_return http::Response::text(http::Status::bad_request, "unread: " + error->message);
        }
        co_return http::Response::text(http::Status::ok, std::get<std::string>(body));
    });
    router->route("/slow", http::Method::get, [slow](http::Request&) -> boost::asio::awaitable<http::Response> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, slow);
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return http::Response::text(http::Status::ok, "slow");
    });
    router->route("/big", http::Method::get, [](http::Request&) -> boost::asio::awaitable<http::Response> {
        co_return http::Response::text(http::Status::ok, std::string(big_body_size, 'b'));
    });
    router->route("/stream", http::Method::get,
                  [slow](http::Request& request) -> boost::asio::awaitable<http::Response> {
                      const bool paced = request.target().ends_with("?paced");
                      co_return http::Response::event_stream(std::make_unique<PacedEvents>(
                          paced ? 2 : big_stream_events, paced ? 10 : 256 * 1024, paced ? slow : 0ms));
                  });
    return router;
}

const std::string smuggled = "GET /health HTTP/1.1\r\nhost: x\r\n\r\n";

TEST(HttpFraming, TransferCodingThatIsNotChunkedIsRefusedAndCloses) {
    InProcessServer server(test_router(10ms));
    const std::string length = std::to_string(smuggled.size());
    struct Case {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {"POST", "/echo", {{"transfer-encoding", "gzip"}}},
        {"POST", "/echo", {{"transfer-encoding", "chunked, gzip"}}},
        {"POST", "/echo", {{"transfer-encoding", "xchunked"}}},
        {"POST", "/echo", {{"transfer-encoding", "chunked, chunked"}}},
        {"POST", "/echo", {{"transfer-encoding", ""}}},
        {"GET", "/health", {{"transfer-encoding", "gzip"}}},
        // Never framed by the length when a transfer coding is named too, in either order.
        {"POST", "/echo", {{"transfer-encoding", "gzip"}, {"content-length", length}}},
        {"POST", "/echo", {{"content-length", length}, {"transfer-encoding", "gzip"}}},
        {"POST", "/echo", {{"transfer-encoding", "chunked"}, {"content-length", length}}},
        {"POST", "/echo", {{"content-length", length}, {"transfer-encoding", "chunked"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.headers.front().first + ": " + c.headers.front().second +
                     (c.headers.size() > 1 ? " + " + c.headers.back().first : ""));
        Client client(server.port());
        client.send(request_text(c.method, c.target, c.headers) + smuggled);
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400u) << reply->body;
        EXPECT_EQ(reply->header("connection"), "close");
        // The bytes after the head are never read as a request of their own.
        EXPECT_FALSE(client.read_reply(false, 500ms));
        EXPECT_TRUE(client.closed_by_server());
    }
    // An HTTP/1.0 peer cannot be trusted to have framed a chunked body the same way: it is read
    // and answered, then the connection closes.
    {
        Client client(server.port());
        client.send(request_text("POST", "/echo", {{"transfer-encoding", "chunked"}, {"connection", "keep-alive"}}, {},
                                 "HTTP/1.0") +
                    "3\r\nabc\r\n0\r\n\r\n" + smuggled);
        const auto echoed = client.read_reply();
        ASSERT_TRUE(echoed);
        EXPECT_EQ(echoed->body, "abc");
        EXPECT_FALSE(client.read_reply(false, 500ms));
        EXPECT_TRUE(client.closed_by_server());
    }
    // The chunked coding alone still frames the body, and the connection stays.
    Client client(server.port());
    client.send(request_text("POST", "/echo", {{"transfer-encoding", "chunked"}}) + "3\r\nabc\r\n0\r\n\r\n" + smuggled);
    const auto echoed = client.read_reply();
    const auto next = client.read_reply();
    ASSERT_TRUE(echoed && next);
    EXPECT_EQ(echoed->body, "abc");
    EXPECT_EQ(next->body, "ok");
}

TEST(HttpFraming, EmptyLinesBeforeARequestArePassedOver) {
    InProcessServer server(test_router(10ms));
    struct Case {
        std::string before;
        bool separate;  // the empty line arrives in a write of its own, before the request
    };
    for (const auto& c : {Case{"\r\n", false}, Case{"\r\n\r\n", false}, Case{"\n", false}, Case{"\r\n", true}}) {
        SCOPED_TRACE(::testing::PrintToString(c.before) + (c.separate ? " apart" : ""));
        Client client(server.port());
        // Some clients end a body with an extra CRLF; the request after it must not be lost.
        const std::string post = request_text("POST", "/echo", {}, "abc") + c.before;
        if (c.separate) {
            client.send(post);
            std::this_thread::sleep_for(50ms);
            client.send(request_text("GET", "/health"));
        } else {
            client.send(post + request_text("GET", "/health"));
        }
        const auto echoed = client.read_reply();
        const auto health = client.read_reply();
        ASSERT_TRUE(echoed && health);
        EXPECT_EQ(echoed->body, "abc");
        EXPECT_EQ(health->status, 200u);
        EXPECT_EQ(health->body, "ok");
        // Also before the first request of a connection.
        Client fresh(server.port());
        fresh.send(c.before + request_text("GET", "/health"));
        const auto first = fresh.read_reply();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->body, "ok");
    }
}

constexpr http::ConnectionLimits short_limits{250ms, 250ms, 500ms};

// Waits for the server to close the connection without an answer; the time it took.
std::optional<Clock::duration> silent_close(Client& client, Clock::time_point since) {
    const std::string answer = client.read_some(5s);
    if (!answer.empty() || !client.closed_by_server(100ms)) return std::nullopt;
    return Clock::now() - since;
}

TEST(HttpLimits, UnfinishedRequestHeadsAreClosed) {
    InProcessServer server(test_router(3 * short_limits.idle_time), 2, short_limits);
    for (const std::string partial : {"GET /hea", "GET /health HTTP/1.1\r\nhost: x\r\n"}) {
        SCOPED_TRACE(partial);
        Client client(server.port());
        const auto sent = Clock::now();
        client.send(partial);
        const auto closed = silent_close(client, sent);
        ASSERT_TRUE(closed);
        EXPECT_GE(*closed, short_limits.head_time);
    }
    // A head that keeps coming, a header line at a time, is still cut at the head's limit.
    Client client(server.port());
    const auto started = Clock::now();
    client.send("GET /health HTTP/1.1\r\n");
    bool closed = false;
    while (!closed && Clock::now() - started < 5s) {
        client.send("x-more: yes\r\n");
        closed = client.closed_by_server(short_limits.head_time / 5);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(Clock::now() - started, short_limits.head_time);
}

TEST(HttpLimits, StalledBodiesEndTheRequest) {
    InProcessServer server(test_router(3 * short_limits.idle_time), 2, short_limits);
    {
        Client client(server.port());
        const auto sent = Clock::now();
        client.send(request_text("POST", "/echo", {{"content-length", "100"}}) + "0123456789");
        const auto reply = client.read_reply(false, 5s);
        ASSERT_TRUE(reply);
        EXPECT_GE(Clock::now() - sent, short_limits.body_stall_time);
        EXPECT_EQ(reply->status, 400u);
        EXPECT_EQ(reply->body, "unread: timed out waiting for the request body");
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_TRUE(client.closed_by_server());
    }
    {
        // An unread body the connection drains after the answer is held to the same limit.
        Client client(server.port());
        client.send(request_text("GET", "/health", {{"content-length", "100"}}) + "0123456789");
        const auto reply = client.read_reply(false, 5s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "ok");
        const auto closed = silent_close(client, Clock::now());
        EXPECT_TRUE(closed);
    }
    // A body that keeps arriving, however slowly, is read to its end.
    Client client(server.port());
    const std::string body = "abcdefgh";
    client.send(request_text("POST", "/echo", {{"content-length", std::to_string(body.size())}}));
    for (const char byte : body) {
        std::this_thread::sleep_for(short_limits.body_stall_time / 3);
        client.send(std::string(1, byte));
    }
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, body);
}

TEST(HttpLimits, IdleConnectionsAreClosed) {
    InProcessServer server(test_router(3 * short_limits.idle_time), 2, short_limits);
    {
        // Measured from the send, which the idle time's start follows, not from the read, which a busy
        // machine may delay.
        Client client(server.port());
        const auto sent = Clock::now();
        client.send(request_text("GET", "/health"));
        ASSERT_TRUE(client.read_reply());
        const auto closed = silent_close(client, sent);
        ASSERT_TRUE(closed);
        EXPECT_GE(*closed, short_limits.idle_time);
    }
    const auto connected = Clock::now();
    Client silent(server.port());
    const auto closed = silent_close(silent, connected);
    ASSERT_TRUE(closed);
    EXPECT_GE(*closed, short_limits.idle_time);
}

TEST(HttpLimits, ResponsesAreNeverCut) {
    const auto slow = 2 * short_limits.idle_time;
    InProcessServer server(test_router(slow), 2, short_limits);
    // A handler that takes longer than every limit.
    {
        Client client(server.port());
        client.send(request_text("GET", "/slow"));
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "slow");
    }
    // A stream whose events come further apart than every limit.
    {
        Client client(server.port());
        client.send(request_text("GET", "/stream?paced"));
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->chunks.size(), 2u);
    }
    // A client that stops reading a stream for longer than every limit on requests: the stream
    // waits for it.
    events_made = 0;
    Client client(server.port());
    client.send(request_text("GET", "/stream"));
    std::string received = client.read_some(5s);
    ASSERT_FALSE(received.empty());
    std::this_thread::sleep_for(slow);
    ASSERT_LT(events_made.load(), big_stream_events);  // the server's write was held all along
    const auto started = Clock::now();
    while (!received.ends_with("\r\n0\r\n\r\n") && Clock::now() - started < 30s) {
        const std::string part = client.read_some(5s);
        if (part.empty()) break;
        received += part;
    }
    EXPECT_TRUE(received.ends_with("\r\n0\r\n\r\n")) << received.size() << " bytes";
    std::size_t events = 0;
    for (auto at = received.find("data: "); at != std::string::npos; at = received.find("data: ", at + 1)) ++events;
    EXPECT_EQ(events, static_cast<std::size_t>(big_stream_events));
}

TEST(HttpLimits, ChunkLinesAndTrailersAreBoundedByTheHeadLimit) {
    InProcessServer server(test_router(10ms));
    const std::string endless(200 * 1024, 'a');
    std::string many_fields;
    while (many_fields.size() < 100 * 1024) many_fields += "x-trailer: value\r\n";
    struct Case {
        std::string name;
        std::string body;  // after a chunked head; never finished
    };
    const Case cases[] = {
        {"chunk extension", "1;a=" + endless},
        {"bare line feeds in a size line", "1" + std::string(200 * 1024, '\n')},
        {"long trailer field", "0\r\nx-trailer: " + endless},
        {"trailer without its blank line", "0\r\n" + many_fields},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server.port());
        client.send(request_text("POST", "/echo", {{"transfer-encoding", "chunked"}}) + c.body);
        const auto reply = client.read_reply(false, 5s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400u);
        EXPECT_EQ(reply->body, "unread: chunk size line or trailer section too long");
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_TRUE(client.closed_by_server());
    }
    // Extensions and trailers within the limit are read as before.
    Client client(server.port());
    client.send(request_text("POST", "/echo", {{"transfer-encoding", "chunked"}}) +
                "3;a=" + std::string(30 * 1024, 'a') + "\r\nabc\r\n0\r\nx-trailer: " + std::string(30 * 1024, 't') +
                "\r\n\r\n" + request_text("GET", "/health"));
    const auto echoed = client.read_reply();
    const auto next = client.read_reply();
    ASSERT_TRUE(echoed && next);
    EXPECT_EQ(echoed->body, "abc");
    EXPECT_EQ(next->body, "ok");
}

// Sends `bytes` one at a time, `pause` apart, from a thread of its own until they are sent or the
// server closes.
class Trickle {
public:
    Trickle(Client& client, std::size_t bytes, std::chrono::milliseconds pause)
        : thread_([&client, bytes, pause, this] {
              for (std::size_t i = 0; i < bytes && !stop_; ++i) {
                  std::this_thread::sleep_for(pause);
                  client.send("x");
              }
          }) {}
    ~Trickle() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HttpLimits, BodiesMustKeepAMinimumPaceAfterTheirGraceTime) {
    // The pause limit alone never ends these bodies.
    const http::ConnectionLimits limits{
        .body_stall_time = 2s, .body_grace_time = 300ms, .body_min_rate = 100, .write_stall_time = 60s};
    InProcessServer server(test_router(10ms), 2, limits);
    const auto bound = 2 * limits.body_grace_time + 500ms;
    {
        // 20 bytes a second, for a body that would take five.
        Client client(server.port());
        const auto sent = Clock::now();
        client.send(request_text("POST", "/echo", {{"content-length", "100"}}));
        Trickle trickle(client, 100, 50ms);
        const auto reply = client.read_reply(false, 10s);
        ASSERT_TRUE(reply);
        const auto took = Clock::now() - sent;
        EXPECT_GE(took, limits.body_grace_time);
        EXPECT_LT(took, bound);
        EXPECT_EQ(reply->status, 400u);
        EXPECT_EQ(reply->body, "unread: request body arriving too slowly");
        EXPECT_TRUE(client.closed_by_server());
    }
    {
        // The drain of an unread body after the answer is held to the same pace.
        Client client(server.port());
        client.send(request_text("GET", "/health", {{"content-length", "100"}}));
        Trickle trickle(client, 100, 50ms);
        const auto reply = client.read_reply(false, 5s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "ok");
        const auto answered = Clock::now();
        EXPECT_TRUE(client.closed_by_server(bound));
        EXPECT_LT(Clock::now() - answered, bound);
    }
    // A body that keeps the pace is read to its end, however long it takes.
    Client client(server.port());
    std::string body;
    for (int i = 0; i < 40; ++i) body += std::string(20, static_cast<char>('a' + i % 26));
    client.send(request_text("POST", "/echo", {{"content-length", std::to_string(body.size())}}));
    for (std::size_t at = 0; at < body.size(); at += 20) {
        std::this_thread::sleep_for(25ms);  // 800 bytes a second
        client.send(body.substr(at, 20));
    }
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, body);
}

// Reads what the server sends until it closes or nothing comes for `quiet`; true when it closed.
bool read_to_close(Client& client, std::string& received, std::chrono::milliseconds quiet) {
    for (;;) {
        const std::string part = client.read_some(quiet);
        if (part.empty()) return client.closed_by_server(10ms);
        received += part;
    }
}

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HttpLimits, ClientsThatTakeNothingOfTheAnswerAreGone) {
    const http::ConnectionLimits limits{.write_stall_time = 300ms};
    InProcessServer server(test_router(10ms), 2, limits);
    struct Case {
        std::string name;
        std::string requests;
    };
    std::string pipelined;
    for (int i = 0; i < 100; ++i) pipelined += request_text("GET", "/big");
    const Case cases[] = {
        {"stream", request_text("GET", "/stream")},
        {"pipelined requests", pipelined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_made = 0;
        Client client(server.port());
        client.send(c.requests);
        std::string received = client.read_some(5s);
        ASSERT_FALSE(received.empty());
        std::this_thread::sleep_for(5 * limits.write_stall_time);
        const int made = events_made.load();
        // What the server still had queued arrives, then the close: the answers are cut short.
        EXPECT_TRUE(read_to_close(client, received, 2s));
        EXPECT_FALSE(received.ends_with("\r\n0\r\n\r\n"));
        EXPECT_LT(occurrences(received, "HTTP/1.1 200 OK"), 100u);
        // The stream's source was dropped where the client stopped.
        EXPECT_LT(made, big_stream_events);
        EXPECT_EQ(events_made.load(), made);
    }
    // A reader that is slow but keeps taking bytes keeps its stream.
    events_made = 0;
    Client client(server.port());
    client.send(request_text("GET", "/stream"));
    std::string received;
    const auto started = Clock::now();
    while (Clock::now() - started < 8 * limits.write_stall_time) {
        received += client.read_some(1s);
        std::this_thread::sleep_for(limits.write_stall_time / 3);
    }
    ASSERT_LT(events_made.load(), big_stream_events);  // the server's writes waited for this reader
    EXPECT_FALSE(read_to_close(client, received, 2s));
    EXPECT_TRUE(received.ends_with("\r\n0\r\n\r\n")) << received.size() << " bytes";
    EXPECT_EQ(occurrences(received, "data: "), static_cast<std::size_t>(big_stream_events));
}

TEST(HttpLimits, AtTheConnectionCapWaitingConnectionsMakeRoomForNewOnes) {
    const auto slow = 4s;
    for (const std::size_t idle_count : {3, 0}) {
        SCOPED_TRACE(idle_count);
        const http::ConnectionLimits limits{.max_connections = 4 + idle_count};
        InProcessServer server(test_router(slow), 2, limits);
        // Connections being served are never closed to make room.
        std::vector<std::unique_ptr<Client>> served;
        for (int i = 0; i < 2; ++i) {
            served.push_back(std::make_unique<Client>(server.port()));
            served.back()->send(request_text("GET", "/slow"));
        }
        // A body that keeps coming, one that trickles, and idle connections, oldest first.
        Client fast_body(server.port());
        fast_body.send(request_text("POST", "/echo", {{"content-length", "100000"}}) + std::string(50'000, 'f'));
        Client slow_body(server.port());
        slow_body.send(request_text("POST", "/echo", {{"content-length", "100"}}) + "s");
        std::vector<std::unique_ptr<Client>> idle;
        for (std::size_t i = 0; i < idle_count; ++i) {
            std::this_thread::sleep_for(20ms);
            idle.push_back(std::make_unique<Client>(server.port()));
        }
        // Past the age below which a connection is spared.
        std::this_thread::sleep_for(1100ms);
        // Each new connection closes a waiting one: the idle ones, oldest first, then the slowest
        // reader. The new ones stay open.
        std::vector<std::unique_ptr<Client>> fresh;
        for (std::size_t i = 0; i <= idle.size(); ++i) {
            fresh.push_back(std::make_unique<Client>(server.port()));
            fresh.back()->send(request_text("GET", "/health"));
            const auto reply = fresh.back()->read_reply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->body, "ok");
            if (i == idle.size()) break;
            EXPECT_TRUE(idle[i]->closed_by_server(1s)) << i;
            if (i + 1 < idle.size()) {
                EXPECT_FALSE(idle[i + 1]->closed_by_server(50ms)) << i;
            }
            EXPECT_FALSE(slow_body.closed_by_server(10ms)) << i;
        }
        if (idle_count == 0) {
            EXPECT_TRUE(slow_body.closed_by_server(1s));
        }
        fast_body.send(std::string(50'000, 'f'));
        const auto echoed = fast_body.read_reply();
        ASSERT_TRUE(echoed);
        EXPECT_EQ(echoed->body.size(), 100'000u);
        for (const auto& client : served) {
            const auto reply = client->read_reply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->body, "slow");
        }
    }
}

}  // namespace
