#pragma once
// The HTTP/1.x server: an accept loop handing each connection to a worker loop of its own.

#include <tarnwick_server/http/router.hpp>
#include <tarnwick_server/runtime/runtime.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnwick_server::http {

// What a client may cost a connection before it is closed, so that connections which never finish
// a request, or never take their answer, cannot hold memory, descriptors or the model for good.
struct ConnectionLimits {
    // From the first byte of a request to the end of its head.
    std::chrono::milliseconds head_time = std::chrono::seconds(30);
    // The longest wait for more of a request body.
    std::chrono::milliseconds body_stall_time = std::chrono::seconds(30);
    // The longest wait for the first byte of a request, the first one on a connection included.
    std::chrono::milliseconds idle_time = std::chrono::seconds(60);
    // A body (or an unread one being drained) may take this long at any pace; after it, it must have
    // come at no less than `body_min_rate` bytes per second on average since it began.
    std::chrono::milliseconds body_grace_time = std::chrono::seconds(30);
    std::uint64_t body_min_rate = 500;
    // The longest a client may take no byte of an answer while the server has bytes for it; then
    // it counts as gone. A slow reader that takes some keeps its connection.
    std::chrono::milliseconds write_stall_time = std::chrono::seconds(60);
    // Open connections beyond which a new one makes the oldest idle or slowest-reading one close;
    // 0 takes the descriptor limit less a share kept for new connections and files.
    std::size_t max_connections = 0;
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
