/*
 * Runs a server inside the test process and talks to it over raw loopback sockets. InProcessServer
 * starts a runtime, binds a listener to a port the system picks, and spawns the accept loop. It
 * then runs the main context on its own thread until the destructor stops it. Client wraps one
 * blocking TCP socket: send writes every byte, and read_reply feeds received bytes into a Beast
 * response parser. Bytes beyond one response stay in pending_ for the next call, so pipelined
 * replies are read in order. request_text builds the raw request text that tests send.
 */
#include "http_support.hpp"

#include <tarnwick_server/http/server.hpp>
#include <tarnwick_server/listener.hpp>
#include <tarnwick_server/startup.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarnwick_server::testing {

namespace bhttp = boost::beast::http;

InProcessServer::InProcessServer(std::shared_ptr<const http::Router> router, std::size_t workers,
                                 http::ConnectionLimits limits) {
    // The runtime has to exist first, because the listener is bound on its main context and
    // blocking pool.
    auto started = runtime::Runtime::start(workers);
    if (!started) throw std::runtime_error(started.error().message());
    runtime_ = std::move(*started);
    auto bound = bind_listener(runtime_->main_context(), runtime_->blocking_pool(), "127.0.0.1:0");
    if (!bound) throw std::runtime_error(bound.error().message());
    listener_.emplace(std::move(*bound));
    // Port 0 lets the system choose a free port, so the chosen one is read back from the bound
    // socket for clients to use.
    port_ = listener_->local_endpoint().port();
    // The loop is detached, so its result or exception is never reported to the test.
    boost::asio::co_spawn(runtime_->main_context(), http::accept_loop(*runtime_, *listener_, std::move(router), limits),
                          boost::asio::detached);
    // The lambda captures this, so the thread must be joined before any member it touches is
    // destroyed.
    main_thread_ = std::thread([this] { runtime_->main_context().run(); });
}

InProcessServer::~InProcessServer() {
    // Stopping the context makes run() return, so the join cannot hang. After the body, members
    // are destroyed in reverse declaration order, so the listener goes before the runtime.
    runtime_->main_context().stop();
    main_thread_.join();
}

// Names compare without regard to case, and the first matching field wins. For example,
// header("content-type") finds "Content-Type".
std::optional<std::string> Reply::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (boost::beast::iequals(n, name)) return v;
    }
    return std::nullopt;
}

// Counts repeated fields of one name, such as two Set-Cookie lines giving 2.
std::size_t Reply::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += boost::beast::iequals(h.first, name) ? 1 : 0;
    return n;
}

Client::Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("connect failed");
    }
    // TCP_NODELAY sends small writes at once instead of holding them back, which keeps split
    // requests timed as the test wrote them.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

Client::~Client() { close(); }

void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Client::reset() {
    // A linger time of zero makes close() send a reset instead of the orderly end of stream.
    const linger abort{.l_onoff = 1, .l_linger = 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close();
}

void Client::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an error return rather than a SIGPIPE
        // that would end the test process.
        const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the server may close early on purpose; readers check what came back
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Client::finish_sending() { ::shutdown(fd_, SHUT_WR); }

std::string Client::read_some(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    // Returns empty both on timeout and, below, on end of stream or error, so callers cannot tell
    // these apart.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    char buffer[65536];
    const auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The limit is removed so large bodies parse. skip() tells the parser that a HEAD reply has no
// body even when it carries Content-Length.
std::optional<Reply> Client::read_reply(bool head_request, std::chrono::milliseconds timeout) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head_request);
    Reply reply;
    std::string chunked_body;
    // With this set the parser stores no body of its own; chunks are collected here.
    auto on_chunk = [&](std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) {
        reply.chunks.emplace_back(body.data(), body.size());
        chunked_body.append(body.data(), body.size());
        ec = {};
        // Reporting the whole chunk as consumed lets the parser go on to the next chunk.
        return body.size();
    };
    parser.on_chunk_body(on_chunk);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (!pending_.empty() && !parser.is_done()) {
            boost::beast::error_code ec;
            const auto used = parser.put(boost::asio::buffer(pending_), ec);
            // need_more means the buffered bytes end mid-message. used == 0 also breaks, so the
            // loop never spins without progress.
            if (ec == bhttp::error::need_more) break;
            if (ec) return std::nullopt;
            // Only consumed bytes are dropped; the rest may begin the next pipelined response.
            pending_.erase(0, used);
            if (used == 0) break;
        }
        if (parser.is_done()) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        std::string more = read_some(left);
        // Nothing read means timeout or close. If part of a reply came, put_eof finishes a body
        // that runs to the end of the connection, and it fails when headers are incomplete.
        if (more.empty()) {
            if (!parser.got_some()) return std::nullopt;  // closed between responses
            boost::beast::error_code ec;
            parser.put_eof(ec);  // a body that ends with the connection
            if (ec || !parser.is_done()) return std::nullopt;
            break;
        }
        pending_ += more;
    }
    const auto& message = parser.get();
    reply.status = message.result_int();
    reply.version = message.version();
    for (const auto& field : message) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // Chunked bodies come from the callback, since the parser keeps none of its own.
    reply.body = message.chunked() ? chunked_body : message.body();
    return reply;
}

bool Client::closed_by_server(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        // Data from the server is read and discarded. Only end of stream (0) or an error such as a
        // reset counts as closed.
        const auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0) return true;
    }
}

// The client is destroyed on return, so the connection closes right after the reply.
std::optional<Reply> exchange(std::uint16_t port, std::string_view request, bool head_request) {
    Client client(port);
    client.send(request);
    return client.read_reply(head_request);
}

std::string request_text(std::string_view method, std::string_view target,
                         std::vector<std::pair<std::string, std::string>> headers, std::string_view body,
                         std::string_view version) {
    // A host header always comes first, so a caller's own host field gives two.
    std::string text = fmt::format("{} {} {}\r\nhost: localhost\r\n", method, target, version);
    bool has_length = false;
    for (const auto& [name, value] : headers) {
        text += fmt::format("{}: {}\r\n", name, value);
        has_length = has_length || boost::beast::iequals(name, "content-length") ||
                     boost::beast::iequals(name, "transfer-encoding");
    }
    // Content-Length is added only for a non-empty body with neither length nor transfer-encoding
    // given. For example, body "abc" with no headers adds "content-length: 3".
    if (!has_length && !body.empty()) text += fmt::format("content-length: {}\r\n", body.size());
    text += "\r\n";
    text.append(body);
    return text;
}

}  // namespace tarnwick_server::testing
