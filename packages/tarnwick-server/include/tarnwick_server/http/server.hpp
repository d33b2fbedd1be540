#pragma once
// The HTTP/1.x server: an accept loop handing each connection to a worker loop of its own.

#include <tarnwick_server/http/router.hpp>
#include <tarnwick_server/runtime/runtime.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

namespace tarnwick_server::http {

// How long a client may take over each part of a request before its connection is closed, so
// that connections which never finish a request cannot hold descriptors for good. Nothing limits
// a response: a slow reader of a long answer keeps its connection.
struct ConnectionLimits {
    // From the first byte of a request to the end of its head.
    std::chrono::milliseconds head_time = std::chrono::seconds(30);
    // The longest wait for more of a request body.
    std::chrono::milliseconds body_stall_time = std::chrono::seconds(30);
    // The longest wait for the first byte of a request, the first one on a connection included.
    std::chrono::milliseconds idle_time = std::chrono::seconds(60);
};

// Serves one accepted connection until either side closes it or a limit runs out.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                                              ConnectionLimits limits = {});

// Accepts forever on `listener`, which lives on the runtime's main context; connections run on
// the worker loops in turn. Failures that concern one connection are passed over; others are
// logged and accepting resumes after a second.
boost::asio::awaitable<void> accept_loop(runtime::Runtime& runtime, boost::asio::ip::tcp::acceptor& listener,
                                         std::shared_ptr<const Router> router, ConnectionLimits limits = {});

}  // namespace tarnwick_server::http
