// The HTTP layer end to end on loopback: routes, cross-origin headers, connection handling, the
// JSON intake and event streams, with a small chat handler standing in for the model.

#include "http_support.hpp"

#include <tarnwick_server/api/app_state.hpp>
#include <tarnwick_server/api/routes.hpp>
#include <tarnwick_server/runtime/bounded_channel.hpp>
#include <tarnwick_server/runtime/run_blocking.hpp>

#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>
#include <future>

namespace {

using namespace tarnwick_server;
using namespace tarnwick_server::testing;
using namespace std::chrono_literals;

// The exact text every reply's vary header must carry; expect_cross_origin compares the whole
// string, so the order, spacing and case of the three names all count.
constexpr std::string_view vary = "origin, access-control-request-method, access-control-request-headers";

// Counts the generations it ran.
struct TestPipeline {
    int generations = 0;
};
using TestState = api::BasicAppState<TestPipeline>;

// An event source over a channel fed by a blocking-pool task, as the streaming road has it.
class ChannelEvents final : public http::EventSource {
public:
    // The receiver is moved in; this source owns the only receiving end of the channel.
    explicit ChannelEvents(runtime::BoundedChannel<std::string>::Receiver receiver) : receiver_(std::move(receiver)) {}
    // Each event is whatever the next receive yields; as with PacedEvents, an empty result ends
    // the stream.
    boost::asio::awaitable<std::optional<std::string>> next_event() override {
        co_return co_await receiver_.async_receive(boost::asio::use_awaitable);
    }

private:
    runtime::BoundedChannel<std::string>::Receiver receiver_;
};

struct Fixture {
    // The pipeline starts with zero generations, and "test-model" is the id the model list
    // reports.
    std::shared_ptr<TestState> state = std::make_shared<TestState>(TestPipeline{}, "test-model");
    // Counts blocking_send calls that returned false; a test expects a positive count once the
    // client has gone, showing the producer ran on with no reader.
    std::atomic<int> stream_sends_refused{0};
    // Written by the blocking-pool task and polled from the test thread, hence atomic.
    std::atomic<bool> stream_finished{false};
    // Built last in the constructor: the chat lambda captures this and reaches server->runtime()
    // when a request arrives, which can only happen once the server exists.
    std::unique_ptr<InProcessServer> server;

    // Default limits unless a test passes its own, such as a short write stall.
    explicit Fixture(http::ConnectionLimits limits = {}) {
        // The model field steers this stand-in: "fail" fails; a stream sends max_tokens events.
        auto chat = [this](std::shared_ptr<TestState> app, types::ChatCompletionRequest request,
                           http::ClientGoneProbe) -> boost::asio::awaitable<api::HandlerResult> {
            // A model of "fail" answers 500 with a JSON error body before the pipeline is touched,
            // so it never counts as a generation.
            if (request.model == "fail") {
                co_return api::ErrorReply{http::Status::internal_server_error,
                                          {.error = {.message = "boom", .type = "internal_error"}}};
            }
            if (request.stream) {
                // One event per requested token; with no max_tokens the stream sends 3.
                const int events = static_cast<int>(request.max_tokens.value_or(3));
                // A bounded channel with room for 4, so the producer's sends wait whenever the
                // stream falls behind, and a client that stops reading holds the producer back.
                auto [sender, receiver] = runtime::BoundedChannel<std::string>::create(4);
                // The handler only starts the producer and returns at once; app is captured so the
                // state outlives the request, and this so the task can bump the fixture's
                // counters.
                server->runtime().blocking_pool().spawn([this, app, events, sender = std::move(sender)]() mutable {
                    // The lock is held for the whole loop, every send included, so a plain request
                    // queued behind a stream waits until this task returns.
                    auto guard = app->pipeline.blocking_lock();
                    ++guard->generations;
                    for (int i = 0; i < events; ++i) {
                        // A refused send does not end the loop: every event is still tried, so the
                        // task always reaches the end and releases the lock even when nobody
                        // reads.
                        if (!sender.blocking_send("{\"n\":" + std::to_string(i) + "}")) ++stream_sends_refused;
                    }
                    // Set before the guard goes out of scope, so true does not yet mean the lock
                    // is free; tests that need the lock wait on a later request instead.
                    stream_finished = true;
                });
                // The stream answer goes out while the producer is still running; events reach the
                // client as the channel yields them.
                co_return http::Response::event_stream(std::make_unique<ChannelEvents>(std::move(receiver)));
            }
            // Awaited on the connection's coroutine rather than blocking a thread, so other
            // requests are served while this one waits for the pipeline.
            auto guard = co_await app->pipeline.async_lock(boost::asio::use_awaitable);
            // The guard is captured by reference; it lives in this coroutine's frame until
            // co_return, so it outlives the blocking call. The result is the count after the
            // increment, so the first generation of a fixture answers 1.
            const int count = co_await runtime::async_run_blocking(
                server->runtime().blocking_pool(), [&guard] { return ++guard->generations; },
                boost::asio::use_awaitable);
            // dump() writes compact JSON, matching tests that compare against text such as
            // {"generation":1}.
            co_return http::Response::json(http::Status::ok, nlohmann::json{{"generation", count}}.dump());
        };
        server = std::make_unique<InProcessServer>(api::make_router(state, chat), 2, limits);
    }
    std::uint16_t port() const { return server->port(); }
};

// Every reply carries allow-origin * and the full vary, never credentials or max-age. A preflight
// also allows any method and header but exposes none; any other reply exposes every header and
// lists no allowed methods.
void expect_cross_origin(const Reply& reply, bool preflight) {
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("vary"), std::string(vary));
    EXPECT_EQ(reply.count("access-control-allow-credentials"), 0u);
    EXPECT_EQ(reply.count("access-control-max-age"), 0u);
    if (preflight) {
        EXPECT_EQ(reply.header("access-control-allow-methods"), "*");
        EXPECT_EQ(reply.header("access-control-allow-headers"), "*");
        EXPECT_EQ(reply.count("access-control-expose-headers"), 0u);
    } else {
        EXPECT_EQ(reply.header("access-control-expose-headers"), "*");
        EXPECT_EQ(reply.count("access-control-allow-methods"), 0u);
    }
}

// A POST to the chat path whose content-type defaults to application/json; tests pass another type
// to reach the 415 path.
std::string json_post(std::string_view body, std::string_view content_type = "application/json") {
    return request_text("POST", "/v1/chat/completions", {{"content-type", std::string(content_type)}}, body);
}

TEST(HttpRoutes, TableOfMethodsAndPaths) {
    Fixture fixture;
    struct Case {
        const char* method;
        const char* target;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
        // Left empty for HEAD, whose reply is read without a body.
        std::optional<std::string> body;  // nothing: checked elsewhere
        std::optional<std::string> allow;
        std::optional<std::string> content_type;
    };
    const Case cases[] = {
        {"GET", "/health", {}, 200, "ok", std::nullopt, "text/plain; charset=utf-8"},
        {"GET", "/health?probe=1", {}, 200, "ok", std::nullopt, "text/plain; charset=utf-8"},
        {"GET", "/health", {{"content-length", "4"}}, 200, "ok", std::nullopt, "text/plain; charset=utf-8"},
        {"POST", "/health", {}, 405, "", "GET,HEAD", std::nullopt},
        {"DELETE", "/v1/models", {}, 405, "", "GET,HEAD", std::nullopt},
        {"GET", "/v1/chat/completions", {}, 405, "", "POST", std::nullopt},
        {"HEAD", "/v1/chat/completions", {}, 405, std::nullopt, "POST", std::nullopt},
        {"PATCH", "/v1/chat/completions", {}, 405, "", "POST", std::nullopt},
        {"GET", "/health/", {}, 404, "", std::nullopt, std::nullopt},
        {"GET", "/v1/model", {}, 404, "", std::nullopt, std::nullopt},
        {"GET", "/", {}, 404, "", std::nullopt, std::nullopt},
        {"GET", "/HEALTH", {}, 404, "", std::nullopt, std::nullopt},
        {"POST", "/nowhere", {}, 404, "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        std::string text = request_text(c.method, c.target, c.headers);
        // Only the content-length case has headers, and "body" is its 4 bytes: a GET carrying a
        // body is still answered with "ok".
        if (!c.headers.empty()) text += "body";
        // HEAD replies are read with the head-only flag set, so the reader does not wait for body
        // bytes that content-length would otherwise promise.
        const auto reply = exchange(fixture.port(), text, std::string_view(c.method) == "HEAD");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.body) {
            EXPECT_EQ(reply->body, *c.body);
        }
        EXPECT_EQ(reply->header("allow"), c.allow);
        EXPECT_EQ(reply->header("content-type"), c.content_type);
        // Cross-origin headers are expected on 404 and 405 answers as well as on successes.
        expect_cross_origin(*reply, false);
    }
}

TEST(HttpRoutes, ModelListAndHeadAnswers) {
    Fixture fixture;
    // created is generated at answer time, so it is bounded between the clock before the request
    // and after it, then spliced into the expected text.
    const auto before = std::time(nullptr);
    const auto models = exchange(fixture.port(), request_text("GET", "/v1/models"));
    ASSERT_TRUE(models);
    EXPECT_EQ(models->status, 200u);
    EXPECT_EQ(models->header("content-type"), "application/json");
    const auto created = nlohmann::json::parse(models->body)["data"][0]["created"].get<std::int64_t>();
    EXPECT_GE(created, before);
    EXPECT_LE(created, std::time(nullptr));
    EXPECT_EQ(models->body, R"({"object":"list","data":[{"id":"test-model","object":"model","created":)" +
                                std::to_string(created) + R"(,"owned_by":"local"}]})");

    for (const char* target : {"/health", "/v1/models"}) {
        SCOPED_TRACE(target);
        Client client(fixture.port());
        client.send(request_text("HEAD", target));
        // Read head only: the head must carry the content-length and type a GET gets, while the
        // follow-up request on the same connection shows no body bytes were sent.
        const auto head = client.read_reply(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200u);
        EXPECT_TRUE(head->body.empty());
        const auto get = exchange(fixture.port(), request_text("GET", target));
        ASSERT_TRUE(get);
        EXPECT_EQ(head->header("content-length"), std::to_string(get->body.size()));
        EXPECT_EQ(head->header("content-type"), get->header("content-type"));
        expect_cross_origin(*head, false);
        // No body bytes follow the head: the next answer on the connection starts cleanly.
        client.send(request_text("GET", "/health"));
        const auto next = client.read_reply();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "ok");
    }
}

TEST(HttpRoutes, PreflightOnEveryPath) {
    Fixture fixture;
    // Every preflight is answered the same with or without the headers a browser adds.
    const std::vector<std::pair<std::string, std::string>> browser = {
        {"origin", "http://example.test"},
        {"access-control-request-method", "POST"},
        {"access-control-request-headers", "content-type"}};
    struct Case {
        const char* target;
        std::optional<std::string> allow;
    };
    // The asterisk target and unknown paths still get a 200 preflight, just with no allow header.
    for (const auto& c :
         {Case{"/health", "GET,HEAD"}, Case{"/v1/models", "GET,HEAD"}, Case{"/v1/chat/completions", "POST"},
          Case{"/elsewhere", std::nullopt}, Case{"*", std::nullopt}}) {
        for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{}, browser}) {
            SCOPED_TRACE(c.target);
            const auto reply = exchange(fixture.port(), request_text("OPTIONS", c.target, headers));
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200u);
            EXPECT_EQ(reply->body, "");
            EXPECT_EQ(reply->header("allow"), c.allow);
            expect_cross_origin(*reply, true);
        }
    }
    // Header names go out in lower case.
    Client client(fixture.port());
    client.send(request_text("OPTIONS", "/health"));
    // Checked in the raw bytes, since the letter case of the names on the wire is what is under
    // test here.
    const std::string raw = client.read_some(5s);
    EXPECT_NE(raw.find("\r\naccess-control-allow-origin: *\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\nallow: GET,HEAD\r\n"), std::string::npos) << raw;
}

TEST(HttpConnections, KeepAliveByVersion) {
    Fixture fixture;
    {
        Client client(fixture.port());
        for (int i = 0; i < 3; ++i) {
            client.send(request_text("GET", "/health"));
            const auto reply = client.read_reply();
            ASSERT_TRUE(reply);
            // 11 stands for HTTP/1.1, where keep-alive is the default and no connection header is
            // sent.
            EXPECT_EQ(reply->version, 11u);
            EXPECT_EQ(reply->count("connection"), 0u);
        }
        // Two requests in one write are answered in order.
        client.send(request_text("GET", "/health") + request_text("GET", "/nowhere"));
        const auto first = client.read_reply();
        const auto second = client.read_reply();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->status, 200u);
        EXPECT_EQ(second->status, 404u);
    }
    {
        Client client(fixture.port());
        client.send(request_text("GET", "/health", {{"connection", "close"}}));
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_TRUE(client.closed_by_server());
    }
    {
        Client client(fixture.port());
        // HTTP/1.0 without keep-alive gets its answer and then the close.
        client.send(request_text("GET", "/health", {}, {}, "HTTP/1.0"));
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->version, 10u);
        EXPECT_EQ(reply->body, "ok");
        EXPECT_TRUE(client.closed_by_server());
    }
    {
        Client client(fixture.port());
        for (int i = 0; i < 2; ++i) {
            // HTTP/1.0 asking for keep-alive gets it echoed back, and the second pass shows the
            // same connection is reused.
            client.send(request_text("GET", "/health", {{"connection", "keep-alive"}}, {}, "HTTP/1.0"));
            const auto reply = client.read_reply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->version, 10u);
            EXPECT_EQ(reply->header("connection"), "keep-alive");
        }
    }
}

TEST(HttpConnections, RefusedBeforeAnyRoute) {
    Fixture fixture;
    {
        Client client(fixture.port());
        // The HTTP/2 preface gets no answer at all, only a close.
        client.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
        EXPECT_EQ(client.read_some(5s), "");
        EXPECT_TRUE(client.closed_by_server());
    }
    struct Case {
        std::string request;
        unsigned status;
    };
    // A malformed request line or an unsupported version gets 400, a header of 70 KiB gets 431;
    // none carries cross-origin headers, and each closes the connection.
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /health HTTP/2.0\r\n\r\n", 400},
        {"GET /health HTTP/1.1\r\nx-big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        Client client(fixture.port());
        client.send(c.request);
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->count("access-control-allow-origin"), 0u);
        EXPECT_TRUE(client.closed_by_server());
    }
}

TEST(HttpIntake, ContentTypes) {
    Fixture fixture;
    struct Case {
        std::optional<std::string> content_type;
        bool accepted;
    };
    // The media type matches case-insensitively, a +json suffix is accepted and parameters are
    // allowed with quoted values, but a parameter with no value, a missing subtype or a missing
    // header is refused with 415.
    const Case cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/vnd.api+json", true},
        {"application/json;charset=\"utf-8\"", true},
        {"application/jsonx", false},
        {"text/json", false},
        {"text/plain", false},
        {"application/", false},
        {"application/json; charset", false},
        {"json", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type.value_or("(none)"));
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.content_type) headers.emplace_back("content-type", *c.content_type);
        const auto reply = exchange(
            fixture.port(), request_text("POST", "/v1/chat/completions", headers, R"({"model":"m","messages":[]})"));
        ASSERT_TRUE(reply);
        if (c.accepted) {
            EXPECT_EQ(reply->status, 200u) << reply->body;
        } else {
            EXPECT_EQ(reply->status, 415u);
            EXPECT_EQ(reply->body, "Expected request with `Content-Type: application/json`");
            EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
            expect_cross_origin(*reply, false);
        }
    }
    // Only the first content-type counts.
    const auto reply =
        exchange(fixture.port(), request_text("POST", "/v1/chat/completions",
                                              {{"content-type", "text/plain"}, {"content-type", "application/json"}},
                                              R"({"model":"m","messages":[]})"));
    ASSERT_TRUE(reply);
    // The first content-type, text/plain, decides, even though a JSON type follows it.
    EXPECT_EQ(reply->status, 415u);
}

TEST(HttpIntake, UnsupportedTypeAnsweredBeforeTheBodyArrives) {
    Fixture fixture;
    Client client(fixture.port());
    // 3,000,000 bytes are promised but never sent: the 415 must come from the head alone, and it
    // closes the connection since the body is left unread.
    client.send(
        request_text("POST", "/v1/chat/completions", {{"content-type", "text/plain"}, {"content-length", "3000000"}}));
    const auto reply = client.read_reply(false, 5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 415u);
    EXPECT_EQ(reply->header("connection"), "close");
}

// Builds a body of exactly size bytes: the 34-byte prefix, the x padding, then the closing two
// bytes; size 40 gives four x. Any size below 36 underflows the padding count.
std::string padded_json(std::size_t size) {
    std::string body = R"({"model":"m","messages":[],"pad":")";
    body.append(size - body.size() - 2, 'x');
    body += "\"}";
    return body;
}

// Each chunk is its hex size, CRLF, the data and CRLF; 100,000 bytes become the size line "186a0".
// The zero chunk with an empty trailer ends it, which is all an empty body produces.
std::string chunked(std::string_view body, std::size_t chunk_size) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += chunk_size) {
        const auto part = body.substr(at, chunk_size);
        out += fmt::format("{:x}\r\n", part.size());
        out.append(part);
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST(HttpIntake, BodyLimit) {
    Fixture fixture;
    // 2 MiB, held the same whether the body is framed by length or by chunks.
    constexpr std::size_t limit = 2'097'152;
    struct Case {
        std::size_t size;
        bool chunked;
        unsigned status;
    };
    for (const auto& c :
         {Case{limit, false, 200}, Case{limit + 1, false, 413}, Case{limit, true, 200}, Case{limit + 1, true, 413}}) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
        const std::string body = padded_json(c.size);
        // Guards the padding arithmetic before the size is relied on.
        ASSERT_EQ(body.size(), c.size);
        const std::string request =
            c.chunked ? request_text("POST", "/v1/chat/completions",
                                     {{"content-type", "application/json"}, {"transfer-encoding", "chunked"}}) +
                            chunked(body, 100'000)
                      : json_post(body);
        const auto reply = exchange(fixture.port(), request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.status == 413) {
            EXPECT_EQ(reply->body, "Failed to buffer the request body: length limit exceeded");
            EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
            expect_cross_origin(*reply, false);
        }
    }
}

TEST(HttpIntake, TransportAndDecodeRefusals) {
    Fixture fixture;
    struct Case {
        std::string request;
        unsigned status;
        std::string body_prefix;
        std::string body_suffix;  // "=": the body is the prefix exactly; else a text it contains
    };
    const std::string chunked_head = request_text(
        "POST", "/v1/chat/completions", {{"content-type", "application/json"}, {"transfer-encoding", "chunked"}});
    const std::string syntax = "Failed to parse the request body as JSON: ";
    const std::string shape = "Failed to deserialize the JSON body into the target type: ";
    // depth opening brackets followed by as many closing ones.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Levels: the document, "tools", the tool, "function", then the arrays of "parameters".
    auto tool_with_parameters = [](const std::string& parameters) {
        return R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":"f","parameters":)" +
               parameters + "}}]}";
    };
    const Case cases[] = {
        {chunked_head + "zz\r\n{}\r\n0\r\n\r\n", 400, "Failed to buffer the request body: ", ""},
        {json_post(""), 400, syntax + "EOF while parsing a value at line 1 column 0", "="},
        {json_post("{"), 400, syntax + "EOF while parsing an object at line 1 column 1", "="},
        {json_post("{}"), 422, shape + "missing field `model` at line 1 column 2", "="},
        {json_post(R"({"model":"m","messages":[],"max_tokens":-1})"), 422,
         shape + "max_tokens: invalid value: integer `-1`, expected ", " at line 1 column 42"},
        {json_post(R"({"model":"m","messages":[{"role":1}]})"), 422,
         shape + "messages[0].role: invalid type: integer `1`, expected a string at line 1 column 34", "="},
        {json_post(R"({"model":"m","messages":[]} {"model":"m","messages":[]})"), 400,
         syntax + "trailing characters at line 1 column 29", "="},
        {json_post(tool_with_parameters(nested(124))), 400, syntax + "tools[0].function.parameters",
         "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        // Traces the last 40 characters, or the whole request when shorter.
        SCOPED_TRACE(c.request.substr(c.request.size() - std::min<std::size_t>(c.request.size(), 40)));
        const auto reply = exchange(fixture.port(), c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_TRUE(reply->body.starts_with(c.body_prefix)) << reply->body;
        if (c.body_suffix == "=") {
            EXPECT_EQ(reply->body, c.body_prefix);
        } else {
            EXPECT_TRUE(reply->body.find(c.body_suffix) != std::string::npos) << reply->body;
        }
        EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
        expect_cross_origin(*reply, false);
    }
    // A body cut short by the client is a transport failure too; the connection then closes.
    Client client(fixture.port());
    client.send(request_text("POST", "/v1/chat/completions",
                             {{"content-type", "application/json"}, {"content-length", "100"}}) +
                "{\"model\"");
    // The client stops sending after 8 of the 100 promised bytes, so the server reads end of
    // stream mid-body.
    client.finish_sending();
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u);
    EXPECT_TRUE(reply->body.starts_with("Failed to buffer the request body: ")) << reply->body;
    EXPECT_TRUE(client.closed_by_server());
}

TEST(HttpIntake, NestingLimitCountsOnlyWhatIsRead) {
    Fixture fixture;
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string deepest_accepted =
        R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":"f","parameters":)" + nested(123) +
        "}}]}";
    // A thousand levels under a field the request type does not read are accepted: depth is
    // counted only in what is read.
    const std::string deep_but_skipped = R"({"model":"m","messages":[],"ignored":)" + nested(1000) + "}";
    for (const auto& body : {deepest_accepted, deep_but_skipped}) {
        const auto reply = exchange(fixture.port(), json_post(body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u) << reply->body;
    }
}

TEST(HttpIntake, HandlerResults) {
    Fixture fixture;
    const auto failed = exchange(fixture.port(), json_post(R"({"model":"fail","messages":[]})"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500u);
    EXPECT_EQ(failed->header("content-type"), "application/json");
    EXPECT_EQ(failed->body, R"({"error":{"message":"boom","type":"internal_error"}})");
    expect_cross_origin(*failed, false);

    // The body is read only after an interim answer to a client that waits for one.
    Client client(fixture.port());
    const std::string body = R"({"model":"m","messages":[]})";
    client.send(request_text("POST", "/v1/chat/completions",
                             {{"content-type", "application/json"},
                              {"content-length", std::to_string(body.size())},
                              {"expect", "100-continue"}}));
    // The interim answer must arrive, byte for byte, before the client sends any body.
    EXPECT_EQ(client.read_some(5s), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send(body);
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    // Generation 1, since the failed request above never ran one.
    EXPECT_EQ(reply->body, R"({"generation":1})");
}

TEST(HttpEventStream, ChunkPerEventThenEnd) {
    Fixture fixture;
    Client client(fixture.port());
    client.send(json_post(R"({"model":"m","messages":[],"stream":true,"max_tokens":3})"));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->header("content-type"), "text/event-stream");
    EXPECT_EQ(reply->header("cache-control"), "no-cache");
    EXPECT_EQ(reply->header("transfer-encoding"), "chunked");
    EXPECT_EQ(reply->count("content-length"), 0u);
    expect_cross_origin(*reply, false);
    // One chunk per event, each framed as a data line and a blank line.
    EXPECT_EQ(reply->chunks,
              (std::vector<std::string>{"data: {\"n\":0}\n\n", "data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n"}));
    // The connection stays usable after the last chunk.
    client.send(request_text("GET", "/health"));
    const auto next = client.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "ok");

    // An HTTP/1.0 client gets the events unframed, ended by the close.
    Client old(fixture.port());
    old.send(request_text("POST", "/v1/chat/completions", {{"content-type", "application/json"}},
                          R"({"model":"m","messages":[],"stream":true,"max_tokens":2})", "HTTP/1.0"));
    const auto plain = old.read_reply();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->count("transfer-encoding"), 0u);
    // No chunked framing for HTTP/1.0: the body is the events one after another, ended by the
    // close.
    EXPECT_EQ(plain->body, "data: {\"n\":0}\n\ndata: {\"n\":1}\n\n");
}

TEST(HttpEventStream, GoneClientStopsTheStreamButNotTheProducer) {
    Fixture fixture;
    {
        Client client(fixture.port());
        // 5000 events, far more than the client takes before it leaves at the end of this block.
        client.send(json_post(R"({"model":"m","messages":[],"stream":true,"max_tokens":5000})"));
        EXPECT_FALSE(client.read_some(5s).empty());
    }
    // Polls for up to ten seconds for the producer to run through its loop.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fixture.stream_finished && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fixture.stream_finished);
    EXPECT_GT(fixture.stream_sends_refused.load(), 0);
    // The lock was released: the next generation runs.
    const auto reply = exchange(fixture.port(), json_post(R"({"model":"m","messages":[]})"));
    ASSERT_TRUE(reply);
    // Generation 2 follows the stream's generation, so the lock was released.
    EXPECT_EQ(reply->body, R"({"generation":2})");
}

TEST(HttpEventStream, ClientThatTakesNothingCountsAsGone) {
    Fixture fixture({.write_stall_time = 300ms});
    // Far more events than the socket buffers hold.
    Client stalled(fixture.port());
    // A million events, so the producer cannot finish unless its sends start being refused.
    stalled.send(json_post(R"({"model":"m","messages":[],"stream":true,"max_tokens":1000000})"));
    // Its first event shows that its generation holds the lock.
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received.find("data: ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        received += stalled.read_some(1s);
    }
    ASSERT_NE(received.find("data: "), std::string::npos) << received;
    // The generation behind the stream ends without sending and lets the next one have the lock.
    Client waiting(fixture.port());
    waiting.send(json_post(R"({"model":"m","messages":[]})"));
    // Allowed 15 seconds: the stalled client must first be dropped after the 300 ms write stall,
    // then the producer's sends fail and the lock is released.
    const auto reply = waiting.read_reply(false, 15s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, R"({"generation":2})");
    EXPECT_TRUE(fixture.stream_finished);
    EXPECT_GT(fixture.stream_sends_refused.load(), 0);
}

TEST(HttpConcurrency, HeldPipelineBlocksOnlyGenerations) {
    Fixture fixture;
    // Held from the test thread, so any generation has to wait until the guard is reset.
    auto guard = fixture.state->pipeline.try_lock();
    ASSERT_TRUE(guard);
    Client waiting(fixture.port());
    waiting.send(json_post(R"({"model":"m","messages":[]})"));
    // None of these needs the pipeline: routes, HEAD, a preflight, 404, 405, 415, 422 from "{}"
    // and 413 from a 2,097,153-byte body are all answered while the lock is held.
    const std::string others[] = {
        request_text("GET", "/health"),    request_text("GET", "/v1/models"),
        request_text("HEAD", "/health"),   request_text("OPTIONS", "/v1/chat/completions"),
        request_text("GET", "/missing"),   request_text("PUT", "/health"),
        json_post("{}", "text/plain"),     json_post("{}"),
        json_post(padded_json(2'097'153)),
    };
    for (const auto& request : others) {
        const auto reply = exchange(fixture.port(), request, request.starts_with("HEAD"));
        ASSERT_TRUE(reply) << request.substr(0, 40);
    }
    // Nothing may arrive while the lock is held.
    const auto early = waiting.read_reply(false, 200ms);
    EXPECT_FALSE(early) << early->status << " " << early->body;
    // Releasing the lock lets the queued request run as generation 1.
    guard.reset();
    const auto reply = waiting.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, R"({"generation":1})");
}

TEST(HttpConcurrency, IdleKeepAliveConnectionsDoNotStarveNewOnes) {
    Fixture fixture;
    std::vector<std::unique_ptr<Client>> idle;
    // Even indexes sit idle after one answer and odd ones leave a request head unfinished; 300
    // such connections must not stop 20 new exchanges from being served.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<Client>(fixture.port()));
        if (i % 2 == 0) {
            idle.back()->send(request_text("GET", "/health"));
            ASSERT_TRUE(idle.back()->read_reply());
        } else {
            idle.back()->send("GET /health HTTP/1.1\r\n");  // a request that never completes
        }
    }
    for (int i = 0; i < 20; ++i) {
        const auto reply = exchange(fixture.port(), request_text("GET", "/health"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "ok");
    }
}

}  // namespace
