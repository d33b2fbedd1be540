#pragma once
// The listening socket of the server.

#include <tarnwick/error.hpp>
#include <tarnwick_server/runtime/blocking_pool.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string_view>

namespace tarnwick_server {

// The listener for "host:port": a numeric address as it stands, else the resolver's addresses in
// turn (looked up on the blocking pool); the first that binds wins.
tarnwick::Result<boost::asio::ip::tcp::acceptor> bind_listener(boost::asio::io_context& context,
                                                               runtime::BlockingPool& pool,
                                                               std::string_view address_text);

}  // namespace tarnwick_server
