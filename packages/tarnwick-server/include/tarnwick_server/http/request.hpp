#pragma once
// A request as a route handler sees it: method, path, headers, a body read only on demand, and
// whether its client is still there.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick_server::http {

using Method = boost::beast::http::verb;

enum class BodyErrorKind {
    too_large,  // more decoded bytes than the limit
    transport,  // the connection broke or stalled, or the transfer coding was bad
};

struct BodyError {
    BodyErrorKind kind;
    std::string message;
};

using BodyResult = std::variant<std::string, BodyError>;

// What a request needs of its connection, which implements it.
class ConnectionSide {
public:
    virtual ~ConnectionSide() = default;
    // Buffers the whole decoded body, failing as soon as it passes `limit` bytes or stops arriving
    // for longer than the connection allows.
    virtual boost::asio::awaitable<BodyResult> read_body(std::size_t limit) = 0;
    // True once the client has closed its side or reset the connection. Never blocks.
    virtual bool client_gone() = 0;
};

// Asks, on the request's own loop and while it is being answered, whether its client has gone.
using ClientGoneProbe = std::function<bool()>;

class Request {
public:
    Request(Method method, std::string_view target, const boost::beast::http::fields& fields,
            ConnectionSide& connection)
        : method_(method), target_(target), path_(path_of(target)), fields_(fields), connection_(connection) {}

    Method method() const { return method_; }
    std::string_view target() const { return target_; }
    // The target without query, and without scheme and authority in absolute form.
    std::string_view path() const { return path_; }
    // The first header of that name (names compare without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;

    boost::asio::awaitable<BodyResult> read_body(std::size_t limit) { return connection_.read_body(limit); }
    ClientGoneProbe client_gone_probe() {
        return [&connection = connection_] { return connection.client_gone(); };
    }

    static std::string_view path_of(std::string_view target);

private:
    Method method_;
    std::string_view target_;
    std::string_view path_;
    const boost::beast::http::fields& fields_;
    ConnectionSide& connection_;
};

}  // namespace tarnwick_server::http
