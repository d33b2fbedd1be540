/*
 * Turns "host:port" text into a listening TCP acceptor. bind_listener first tries
 * numeric_endpoint, which parses dotted IPv4 or bracketed IPv6 without any lookup. Other text goes
 * to resolve, which runs getaddrinfo as a task on the blocking pool while the caller waits on a
 * promise. Each endpoint found is then tried in order with listen_on. The first socket that binds
 * and listens is handed to an asio acceptor on the given context; if none does, the last OS error
 * is returned.
 */
#include <tarnwick_server/listener.hpp>

#include <tarnwick/os_error.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick_server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

tarnwick::Error os_error(int code) { return tarnwick::Error(tarnwick::os_error_text(code)); }

// Accepts one to five ASCII digits with no sign or spaces. "08080" gives 8080, "65536" fails the
// range check, and the length cap keeps the sum far from overflowing unsigned.
std::optional<std::uint16_t> parse_port_digits(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port" (a numeric scope allowed), without any lookup.
std::optional<tcp::endpoint> numeric_endpoint(std::string_view text) {
    if (text.starts_with('[')) {
        // For "[::1]:8080", close is 4, the port text is "8080" and the address text is "::1".
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        const auto port = parse_port_digits(text.substr(close + 2));
        if (!port) return std::nullopt;
        std::string_view inside = text.substr(1, close - 1);
        unsigned long scope = 0;
        // Only a numeric scope is accepted. "[fe80::1%2]:80" gives scope 2 and address text
        // "fe80::1", while an interface name after % makes this return nothing, so the text goes
        // to resolve instead.
        if (const auto percent = inside.find('%'); percent != std::string_view::npos) {
            const auto digits = inside.substr(percent + 1);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
            scope = std::stoul(std::string(digits));
            inside = inside.substr(0, percent);
        }
        in6_addr address{};
        if (inet_pton(AF_INET6, std::string(inside).c_str(), &address) != 1) return std::nullopt;
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &address, bytes.size());
        return tcp::endpoint(asio::ip::address_v6(bytes, static_cast<asio::ip::scope_id_type>(scope)), *port);
    }
    // The last colon splits host from port, so unbracketed IPv6 such as "::1:80" fails inet_pton
    // here and is left to resolve.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port_digits(text.substr(colon + 1));
    if (!port) return std::nullopt;
    in_addr address{};
    if (inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &address) != 1) return std::nullopt;
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &address, bytes.size());
    return tcp::endpoint(asio::ip::address_v4(bytes), *port);
}

tarnwick::Result<std::vector<tcp::endpoint>> resolve(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return tarnwick::Error("invalid socket address");
    const auto port = parse_port_digits(text.substr(colon + 1));
    if (!port) return tarnwick::Error("invalid port value");
    const std::string host(text.substr(0, colon));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // No service is passed; the parsed port is written into each endpoint below.
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        // With EAI_SYSTEM the actual cause is in errno.
        if (status == EAI_SYSTEM) return os_error(errno);
        return tarnwick::Error(fmt::format("failed to lookup address information: {}", gai_strerror(status)));
    }
    std::vector<tcp::endpoint> endpoints;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        tcp::endpoint endpoint;
        // The sockaddr is copied as is and the endpoint is resized to its length, which tells asio
        // whether it holds IPv4 or IPv6.
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        endpoint.port(*port);
        endpoints.push_back(endpoint);
    }
    freeaddrinfo(found);
    return endpoints;
}

// A listening socket on `endpoint`: non-blocking, close-on-exec, address reuse, backlog 128.
tarnwick::Result<int> listen_on(const tcp::endpoint& endpoint) {
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error(errno);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 || ::listen(fd, 128) != 0) {
        // errno is saved before close, which may change it.
        const int code = errno;
        ::close(fd);
        return os_error(code);
    }
    return fd;
}

}  // namespace

tarnwick::Result<tcp::acceptor> bind_listener(asio::io_context& context, runtime::BlockingPool& pool,
                                              std::string_view address_text) {
    std::vector<tcp::endpoint> endpoints;
    if (auto endpoint = numeric_endpoint(address_text)) {
        endpoints.push_back(*endpoint);
    } else {
        std::promise<tarnwick::Result<std::vector<tcp::endpoint>>> lookup;
        auto resolved = lookup.get_future();
        // lookup can be captured by reference because this frame stays alive until resolved.get()
        // returns, and that waits for set_value. The host text is copied into the task.
        pool.spawn([&lookup, text = std::string(address_text)] { lookup.set_value(resolve(text)); });
        TARNWICK_TRY(endpoints, resolved.get());
    }
    std::optional<tarnwick::Error> last_error;
    for (const auto& endpoint : endpoints) {
        auto fd = listen_on(endpoint);
        if (!fd) {
            last_error = std::move(fd).error();
            continue;
        }
        tcp::acceptor acceptor(context);
        boost::system::error_code ec;
        // A failure here closes the descriptor and returns at once, without trying the remaining
        // endpoints.
        acceptor.assign(endpoint.protocol(), *fd, ec);
        if (ec) {
            ::close(*fd);
            return tarnwick::Error(ec.message());
        }
        return acceptor;
    }
    // An empty endpoint list, such as a lookup that found only non-IP families, records no error
    // and gets this generic one.
    if (last_error) return std::move(*last_error);
    return tarnwick::Error("could not resolve to any address");
}

}  // namespace tarnwick_server
