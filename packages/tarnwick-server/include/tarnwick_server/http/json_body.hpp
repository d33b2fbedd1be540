#pragma once
// Intake of a JSON request body: content type first, then the body up to its limit, then the
// decoder's verdict. Every refusal is a finished plain-text answer.

#include <tarnwick_server/http/request.hpp>
#include <tarnwick_server/http/response.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <variant>

namespace tarnwick_server::http {

inline constexpr std::size_t json_body_limit = 2'097'152;

// Why a buffered body could not be read into its record.
struct JsonDecodeError {
    enum class Kind {
        syntax,  // not one well-formed JSON document
        data,    // well formed, but not the record's shape
    };
    Kind kind;
    std::string text;  // "path: message at line L column C"
};

// The body, or the 415, 413 or 400 answer that refuses it. The body is not touched unless the
// content type names JSON.
boost::asio::awaitable<std::variant<std::string, Response>> buffer_json_body(Request& request);

// The 400 or 422 answer to a body the decoder refused.
Response refuse_undecodable(const JsonDecodeError& error);

}  // namespace tarnwick_server::http
