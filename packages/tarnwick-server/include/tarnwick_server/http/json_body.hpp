#pragma once
// Intake of a JSON request body: content type first, then the body up to its limit, then the
// reader's verdict. Every refusal is a finished plain-text answer.

#include <tarnwick_server/http/request.hpp>
#include <tarnwick_server/http/response.hpp>

#include <tarnwick/json/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <variant>

namespace tarnwick_server::http {

inline constexpr std::size_t json_body_limit = 2'097'152;

// The body, or the 415, 413 or 400 answer that refuses it. The body is not touched unless the
// content type names JSON.
boost::asio::awaitable<std::variant<std::string, Response>> buffer_json_body(Request& request);

// The answer to a body that could not be read into its record: 422 for a well-formed document of
// the wrong shape, 400 for the rest; the text is "path: message at line L column C", the path left
// out when it has no named step.
Response refuse_unreadable(const tarnwick::json::Error& error);

}  // namespace tarnwick_server::http
