/*
 * Checks that a request declares a JSON body, buffers it under json_body_limit, and turns failures
 * into plain-text refusals that are logged at trace level. buffer_json_body yields either the body
 * text or the refusal to send. refuse_unreadable maps a later parse error to its status.
 */
#include <tarnwick_server/http/json_body.hpp>

#include <tarnwick_server/http/media_type.hpp>

#include <tarnwick/log.hpp>

namespace tarnwick_server::http {
namespace {

constexpr std::string_view log_target = "tarnwick_server::http::rejection";

Response refuse(Status status, std::string text) {
    tarnwick::log::trace(log_target, "rejecting request: {}", text);
    return Response::text(status, std::move(text));
}

}  // namespace

boost::asio::awaitable<std::variant<std::string, Response>> buffer_json_body(Request& request) {
    const auto content_type = request.header("content-type");
    // A missing content-type is refused the same as a non-JSON one, and no byte of the body is
    // read first.
    if (!content_type || !is_json_media_type(*content_type)) {
        co_return refuse(Status::unsupported_media_type, "Expected request with `Content-Type: application/json`");
    }
    auto body = co_await request.read_body(json_body_limit);
    if (auto* error = std::get_if<BodyError>(&body)) {
        if (error->kind == BodyErrorKind::too_large) {
            co_return refuse(Status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
        }
        co_return refuse(Status::bad_request, "Failed to buffer the request body: " + error->message);
    }
    co_return std::move(std::get<std::string>(body));
}

Response refuse_unreadable(const tarnwick::json::Error& error) {
    // An error of kind data means the JSON parsed but did not fit the target type, so the answer
    // is 422; any other kind means malformed JSON, so 400.
    if (error.kind != tarnwick::json::ErrorKind::data) {
        return refuse(Status::bad_request, "Failed to parse the request body as JSON: " + error.to_string_with_path());
    }
    return refuse(Status::unprocessable_entity,
                  "Failed to deserialize the JSON body into the target type: " + error.to_string_with_path());
}

}  // namespace tarnwick_server::http
