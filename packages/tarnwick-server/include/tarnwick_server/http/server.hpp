#pragma once
// The HTTP/1.x server: an accept loop handing each connection to a worker loop of its own.

#include <tarnwick_server/http/router.hpp>
#include <tarnwick_server/runtime/runtime.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace tarnwick_server::http {

// Serves one accepted connection until either side closes it.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Router> router);

// Accepts forever on `listener`, which lives on the runtime's main context; connections run on
// the worker loops in turn. Failures that concern one connection are passed over; others are
// logged and accepting resumes after a second.
boost::asio::awaitable<void> accept_loop(runtime::Runtime& runtime, boost::asio::ip::tcp::acceptor& listener,
                                         std::shared_ptr<const Router> router);

}  // namespace tarnwick_server::http
