#include <tarnwick_server/startup.hpp>

#include "utf8.hpp"

#include <tarnwick/log.hpp>
#include <tarnwick/quote.hpp>
#include <tarnwick_server/cli.hpp>
#include <tarnwick_server/http/server.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

namespace tarnwick_server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view log_target = "tarnwick_server";

tarnwick::Error os_error(int code) {
    return tarnwick::Error(fmt::format("{} (os error {})", std::strerror(code), code));
}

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
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        const auto port = parse_port_digits(text.substr(close + 2));
        if (!port) return std::nullopt;
        std::string_view inside = text.substr(1, close - 1);
        unsigned long scope = 0;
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
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        if (status == EAI_SYSTEM) return os_error(errno);
        return tarnwick::Error(fmt::format("failed to lookup address information: {}", gai_strerror(status)));
    }
    std::vector<tcp::endpoint> endpoints;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        tcp::endpoint endpoint;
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
        const int code = errno;
        ::close(fd);
        return os_error(code);
    }
    return fd;
}

void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool model_dir_exists(const std::filesystem::path& model_dir) {
    struct stat status {};
    return ::stat(model_dir.c_str(), &status) == 0;
}

std::string exposed_model_name(const std::filesystem::path& model_dir, const std::optional<std::string>& model_name) {
    if (model_name) return *model_name;
    // The last component that is not empty and not ".": a trailing ".." or none at all gives "qwen".
    std::string_view rest = model_dir.native();
    std::string_view last;
    while (!rest.empty()) {
        const auto slash = rest.rfind('/');
        const auto component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        if (component.empty() || component == ".") continue;
        last = component;
        break;
    }
    if (last.empty() || last == "..") return "qwen";
    return lossy_utf8(last);
}

std::string error_report(const tarnwick::Error& error) {
    std::string report = "Error: " + error.message();
    const auto& causes = error.causes();
    if (!causes.empty()) {
        report += "\n\nCaused by:";
        const bool numbered = causes.size() > 1;
        for (std::size_t n = 0; n < causes.size(); ++n) {
            report += '\n';
            report += numbered ? fmt::format("{:>5}: ", n) : std::string(4, ' ');
            const std::string indent(numbered ? 7 : 4, ' ');
            std::string_view text = causes[n];
            for (bool first = true;; first = false) {
                const auto newline = text.find('\n');
                if (!first) report += '\n' + indent;
                report.append(text.substr(0, newline));
                if (newline == std::string_view::npos) break;
                text.remove_prefix(newline + 1);
            }
        }
    }
    report += '\n';
    return report;
}

tarnwick::Result<tcp::acceptor> bind_listener(asio::io_context& context, runtime::BlockingPool& pool,
                                              std::string_view address_text) {
    std::vector<tcp::endpoint> endpoints;
    if (auto endpoint = numeric_endpoint(address_text)) {
        endpoints.push_back(*endpoint);
    } else {
        std::promise<tarnwick::Result<std::vector<tcp::endpoint>>> lookup;
        auto resolved = lookup.get_future();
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
        acceptor.assign(endpoint.protocol(), *fd, ec);
        if (ec) {
            ::close(*fd);
            return tarnwick::Error(ec.message());
        }
        return acceptor;
    }
    if (last_error) return std::move(*last_error);
    return tarnwick::Error("could not resolve to any address");
}

int run_server(std::span<const std::string> argv, ModelService& service) {
    // A write to a connection whose peer has gone must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);

    auto started = runtime::Runtime::start(runtime::Runtime::available_parallelism());
    if (!started) {
        write_stderr(fmt::format("Failed building the Runtime: {}\n", started.error().message()));
        return 101;
    }
    auto& runtime = **started;

    tarnwick::log::install_from_environment();

    auto parsed = parse_command_line(argv);
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        if (exit->status == 0) {
            std::fwrite(exit->text.data(), 1, exit->text.size(), stdout);
            std::fflush(stdout);
        } else {
            write_stderr(exit->text);
        }
        return exit->status;
    }
    const Args& args = std::get<Args>(parsed);

    if (!model_dir_exists(args.model_dir)) {
        write_stderr(fmt::format("Error: Model directory {} not found\n", tarnwick::quote_path(args.model_dir.native())));
        return 1;
    }
    std::string model_name = exposed_model_name(args.model_dir, args.model_name);

    tarnwick::log::info(log_target, "Loading model from {}...", tarnwick::quote_path(args.model_dir.native()));
    if (auto loaded = service.load(args.model_dir); !loaded) {
        write_stderr(error_report(loaded.error()));
        return 1;
    }
    tarnwick::log::info(log_target, "Model loaded successfully as '{}'", model_name);

    const auto router = service.into_router(std::move(model_name), runtime);
    const std::string address = fmt::format("{}:{}", args.host, args.port);
    auto listener = bind_listener(runtime.main_context(), runtime.blocking_pool(), address);
    if (!listener) {
        write_stderr(error_report(listener.error()));
        return 1;
    }
    tarnwick::log::info(log_target, "Server listening on http://{}", address);

    asio::co_spawn(runtime.main_context(), http::accept_loop(runtime, *listener, router), asio::detached);
    for (;;) runtime.main_context().run();
}

}  // namespace tarnwick_server
