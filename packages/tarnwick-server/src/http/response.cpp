/*
 * Builds responses: each factory sets the status and the content-type that fits its body, and
 * event_stream carries an event source in place of a body.
 */
#include <tarnwick_server/http/response.hpp>

namespace tarnwick_server::http {

Response Response::empty(Status status) {
    Response response;
    response.status = status;
    return response;
}

Response Response::text(Status status, std::string body) {
    Response response;
    response.status = status;
    response.headers.push_back({"content-type", "text/plain; charset=utf-8"});
    response.body = std::move(body);
    return response;
}

Response Response::json(Status status, std::string body) {
    Response response;
    response.status = status;
    response.headers.push_back({"content-type", "application/json"});
    response.body = std::move(body);
    return response;
}

Response Response::event_stream(std::unique_ptr<EventSource> events) {
    Response response;
    // No status is set here, so an event stream keeps Response's default status.
    response.headers.push_back({"content-type", "text/event-stream"});
    response.headers.push_back({"cache-control", "no-cache"});
    response.events = std::move(events);
    return response;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        // Names are compared exactly, so a lookup matches only the spelling the header was added
        // with. With duplicate names, the first one wins.
        if (h.name == name) return h.value;
    }
    return std::nullopt;
}

}  // namespace tarnwick_server::http
