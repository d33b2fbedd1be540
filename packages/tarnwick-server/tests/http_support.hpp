#pragma once
// Test support: a server running in this process on a loopback port, and a raw HTTP client
// with bounded waits.

#include <tarnwick_server/http/router.hpp>
#include <tarnwick_server/http/server.hpp>
#include <tarnwick_server/runtime/runtime.hpp>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick_server::testing {

class InProcessServer {
public:
    explicit InProcessServer(std::shared_ptr<const http::Router> router, std::size_t workers = 2,
                             http::ConnectionLimits limits = {});
    ~InProcessServer();
    std::uint16_t port() const { return port_; }
    runtime::Runtime& runtime() { return *runtime_; }

private:
    std::unique_ptr<runtime::Runtime> runtime_;
    std::optional<boost::asio::ip::tcp::acceptor> listener_;
    std::uint16_t port_ = 0;
    std::thread main_thread_;
};

struct Reply {
    unsigned status = 0;
    unsigned version = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;
    std::vector<std::string> chunks;  // chunk payloads, when chunked

    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

class Client {
public:
    explicit Client(std::uint16_t port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(std::string_view bytes);
    // Half-closes: the server reads the end of the stream.
    void finish_sending();
    // The next response on the connection; nothing when it closed or the wait ran out.
    std::optional<Reply> read_reply(bool head_request = false,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closes the connection (end of stream or reset) within the wait.
    bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Bytes the server sent, waiting at most `timeout` for the first.
    std::string read_some(std::chrono::milliseconds timeout);
    void close();
    // Closes with a reset instead of the orderly end of stream.
    void reset();

private:
    int fd_ = -1;
    std::string pending_;
};

// One request on a fresh connection.
std::optional<Reply> exchange(std::uint16_t port, std::string_view request, bool head_request = false);

std::string request_text(std::string_view method, std::string_view target,
                         std::vector<std::pair<std::string, std::string>> headers = {}, std::string_view body = {},
                         std::string_view version = "HTTP/1.1");

}  // namespace tarnwick_server::testing
