#pragma once
// What a route handler answers: a status, a body and a few headers, or an event stream. Status
// lines, framing and the remaining headers are the connection's business.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick_server::http {

using Status = boost::beast::http::status;

// The events of a server-sent event stream, produced as the client reads them.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The data of the next event, or nothing once the stream has ended.
    virtual boost::asio::awaitable<std::optional<std::string>> next_event() = 0;
};

struct Header {
    std::string_view name;  // lower case, with static storage (a literal)
    std::string value;
};

struct Response {
    Status status = Status::ok;
    std::vector<Header> headers;
    std::string body;
    // When set, the body is this stream of events, sent chunk by chunk as they come.
    std::unique_ptr<EventSource> events;

    static Response empty(Status status);
    static Response text(Status status, std::string body);  // text/plain; charset=utf-8
    static Response json(Status status, std::string body);  // application/json
    static Response event_stream(std::unique_ptr<EventSource> events);

    Response& with_header(std::string_view name, std::string value) {
        headers.push_back({name, std::move(value)});
        return *this;
    }
    std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace tarnwick_server::http
