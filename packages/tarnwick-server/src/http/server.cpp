#include <tarnwick_server/http/server.hpp>

#include "connection_table.hpp"
#include "http_date.hpp"
#include "limited_body.hpp"

#include <tarnwick/log.hpp>
#include <tarnwick/os_error.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <fmt/format.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <optional>

namespace tarnwick_server::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view log_target = "tarnwick_server::http";

// Request line and headers together; also what the read buffer holds at most, which bounds a chunk
// size line with its extensions and the trailer section.
constexpr std::uint32_t header_limit = 64 * 1024;
// An unread body up to this size is read and dropped to keep the connection; larger ones close it.
constexpr std::uint64_t drain_limit = 64 * 1024;
// How long a closing connection keeps reading what the peer still sends.
constexpr auto linger_time = std::chrono::seconds(2);
// What one read of the socket asks for.
constexpr std::size_t read_size = 64 * 1024;

constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n";

void append_status_line(std::string& out, unsigned version, Status status) {
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    fmt::format_to(std::back_inserter(out), "{} ", static_cast<unsigned>(status));
    const auto reason = bhttp::obsolete_reason(status);
    out.append(reason.data(), reason.size());
    out += "\r\n";
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out += ": ";
    out.append(value);
    out += "\r\n";
}

// The event's data as "data:" lines, one per line of the data, and the blank line that ends it.
std::string frame_event(std::string_view data) {
    std::string frame;
    frame.reserve(data.size() + 16);
    for (;;) {
        const auto newline = data.find('\n');
        frame += "data: ";
        frame.append(data.substr(0, newline));
        frame += '\n';
        if (newline == std::string_view::npos) break;
        data.remove_prefix(newline + 1);
    }
    frame += '\n';
    return frame;
}

// Drops the empty lines at the front of `buffer`, which may come before a request line. True when
// a lone carriage return is left, which may still begin one more.
bool skip_empty_lines(beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    const std::string_view received(static_cast<const char*>(data.data()), data.size());
    std::size_t used = 0;
    while (used < received.size()) {
        if (received[used] == '\n') {
            ++used;
        } else if (received.substr(used).starts_with("\r\n")) {
            used += 2;
        } else {
            break;
        }
    }
    buffer.consume(used);
    return received.substr(used) == "\r";
}

class Connection final : public ConnectionSide, public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<const Router> router, ConnectionLimits limits)
        : socket_(std::move(socket)),
          router_(std::move(router)),
          limits_(limits),
          deadline_(socket_.get_executor()),
          buffer_(header_limit) {
        beast::error_code ignored;
        socket_.non_blocking(true, ignored);  // lets `send` write at once what the socket takes
    }

    ~Connection() override {
        if (table_) table_->remove(*slot_);
    }

    asio::awaitable<void> run(std::shared_ptr<ConnectionTable> table) {
        auto self = shared_from_this();
        if (table) {
            slot_ = table->open([weak = weak_from_this(), loop = socket_.get_executor()] {
                asio::post(loop, [weak] {
                    if (const auto connection = weak.lock()) connection->close_to_make_room();
                });
            });
            table_ = std::move(table);
        }
        while (co_await serve_one()) {
        }
        co_await close_gracefully();
    }

    asio::awaitable<BodyResult> read_body(std::size_t limit) override {
        if (body_read_ || parser_->is_done()) {
            body_read_ = true;
            co_return std::string();
        }
        body_read_ = true;
        if (expect_continue_) {
            expect_continue_ = false;
            static constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
            if (const auto ec = co_await send(asio::buffer(continue_line))) {
                broken_ = true;
                co_return BodyError{BodyErrorKind::transport, ec.message()};
            }
        }
        auto& body = parser_->get().body();
        body.limit = limit;
        parser_->eager(true);
        enter(ConnectionPhase::reading);
        // Read piece by piece, each read bounded by a pause and by the pace of the whole body.
        const auto started = std::chrono::steady_clock::now();
        std::uint64_t received = 0;
        while (!parser_->is_done()) {
            const auto stall_end = std::chrono::steady_clock::now() + limits_.body_stall_time;
            const auto pace_end = started + pace_allowance(received);
            arm_deadline_at(std::min(stall_end, pace_end));
            auto [ec, n] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, use_tuple);
            received += n;
            if (slot_) slot_->received(n);
            if (ec) {
                disarm_deadline();
                enter(ConnectionPhase::serving);  // its refusal is being answered
                broken_ = true;                   // the rest of the message is unknown
                if (ec == bhttp::error::body_limit) co_return BodyError{BodyErrorKind::too_large, ec.message()};
                if (ec == bhttp::error::buffer_overflow) {
                    co_return BodyError{BodyErrorKind::transport, "chunk size line or trailer section too long"};
                }
                if (timed_out_ && pace_end < stall_end) {
                    co_return BodyError{BodyErrorKind::transport, "request body arriving too slowly"};
                }
                if (timed_out_) co_return BodyError{BodyErrorKind::transport, "timed out waiting for the request body"};
                co_return BodyError{BodyErrorKind::transport, ec.message()};
            }
        }
        disarm_deadline();
        enter(ConnectionPhase::serving);
        co_return std::move(body.data);
    }

    bool client_gone() override {
        pollfd peer{.fd = socket_.native_handle(), .events = POLLRDHUP, .revents = 0};
        return ::poll(&peer, 1, 0) == 1 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    // Reads one request and answers it; false once the connection is to be closed.
    asio::awaitable<bool> serve_one() {
        // One parser for head and body, so the head a handler sees stays valid while it reads the body.
        parser_.emplace();
        parser_->header_limit(header_limit);
        parser_->body_limit(boost::none);  // the route judges a declared length; LimitedBody counts bytes
        body_read_ = false;
        broken_ = false;

        enter(ConnectionPhase::waiting);
        arm_deadline(limits_.idle_time);
        if (!co_await await_request_start()) co_return false;
        arm_deadline(limits_.head_time);
        auto [ec, n] = co_await bhttp::async_read_header(socket_, buffer_, *parser_, use_tuple);
        disarm_deadline();
        if (ec) {
            if (first_request_ && starts_with_http2_preface()) co_return false;
            if (ec == bhttp::error::header_limit) {
                co_await write_bare(Status::request_header_fields_too_large);
            } else if (ec != bhttp::error::end_of_stream && ec.category() != asio::error::get_system_category() &&
                       ec.category() != asio::error::get_misc_category()) {
                co_await write_bare(Status::bad_request);
            }
            co_return false;
        }
        enter(ConnectionPhase::serving);

        first_request_ = false;
        const auto& message = parser_->get();
        const unsigned version = message.version();
        if (version != 10 && version != 11) {
            co_await write_bare(Status::bad_request);
            co_return false;
        }
        // A transfer coding other than a final chunked leaves the body's end unknown: reading on
        // would take the body for the next request.
        if (message.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked()) {
            co_await write_bare(Status::bad_request);
            co_return false;
        }
        const auto expect = message[bhttp::field::expect];
        expect_continue_ = version == 11 && beast::iequals(expect, "100-continue");
        const bool head = message.method() == bhttp::verb::head;
        // HTTP/1.0 has no chunked coding: a peer of that version may have framed the body otherwise.
        bool keep_alive = message.keep_alive() && !(version == 10 && parser_->chunked());

        const auto target = message.target();
        Request request(message.method(), std::string_view(target.data(), target.size()), message, *this);
        Response response = co_await router_->dispatch(request);

        bool drain = false;
        if (broken_) {
            keep_alive = false;
        } else if (!body_read_ && !parser_->is_done()) {
            // An unanswered 100-continue means the client may never send the body.
            const auto length = parser_->content_length();
            if (expect_continue_ || !length || *length > drain_limit) {
                keep_alive = false;
            } else {
                drain = true;
            }
        }
        if (response.events && version == 10) keep_alive = false;  // no chunked coding: the close ends it

        if (!co_await write_response(response, version, head, keep_alive)) co_return false;
        if (drain) {
            const auto dropped = co_await read_body(drain_limit);
            if (std::holds_alternative<BodyError>(dropped)) co_return false;
        }
        co_return keep_alive;
    }

    asio::awaitable<bool> write_response(Response& response, unsigned version, bool head, bool keep_alive) {
        std::string out;
        out.reserve(320);
        append_status_line(out, version, response.status);
        for (const auto& header : response.headers) append_header(out, header.name, header.value);
        const bool chunked = response.events && version == 11;
        if (chunked) {
            append_header(out, "transfer-encoding", "chunked");
        } else if (!response.events) {
            fmt::format_to(std::back_inserter(out), "content-length: {}\r\n", response.body.size());
        }
        if (version == 11 && !keep_alive) append_header(out, "connection", "close");
        if (version == 10 && keep_alive) append_header(out, "connection", "keep-alive");
        append_header(out, "date", http_date_now());
        out += "\r\n";

        if (!response.events) {
            // One write for head and body: small answers go out in one segment.
            std::array<asio::const_buffer, 2> buffers{asio::buffer(out), asio::buffer(response.body)};
            if (head) buffers[1] = asio::const_buffer();
            co_return !co_await send(buffers);
        }
        if (co_await send(asio::buffer(out))) co_return false;
        const bool completed = co_await stream_events(*response.events, chunked);
        response.events.reset();  // lets the producer learn at once that nobody listens any more
        co_return completed;
    }

    // Sends each event as soon as it is produced; false when the client has gone.
    asio::awaitable<bool> stream_events(EventSource& events, bool chunked) {
        std::string chunk;
        for (;;) {
            auto data = co_await events.next_event();
            if (!data) break;
            const std::string frame = frame_event(*data);
            chunk.clear();
            if (chunked) fmt::format_to(std::back_inserter(chunk), "{:x}\r\n", frame.size());
            chunk += frame;
            if (chunked) chunk += "\r\n";
            if (co_await send(asio::buffer(chunk))) co_return false;
        }
        if (!chunked) co_return true;
        static constexpr std::string_view last_chunk = "0\r\n\r\n";
        co_return !co_await send(asio::buffer(last_chunk));
    }

    // Writes all of `buffers`. What the socket takes at once goes without a wait; beyond that the
    // client must keep taking bytes: one that takes none for the write stall time is gone.
    template <class Buffers>
    asio::awaitable<beast::error_code> send(const Buffers& buffers) {
        beast::buffers_suffix<Buffers> rest(buffers);
        beast::error_code ec;
        rest.consume(socket_.write_some(rest, ec));
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
        if (ec || beast::buffer_bytes(rest) == 0) co_return ec;
        watch_write();
        while (beast::buffer_bytes(rest) > 0) {
            auto [write_ec, n] = co_await socket_.async_write_some(rest, use_tuple);
            if (write_ec) {
                ec = write_ec;
                break;
            }
            rest.consume(n);
            write_progress_at_ = std::chrono::steady_clock::now();
        }
        disarm_deadline();
        co_return ec;
    }

    // Waits for the first byte of the next request, passing over empty lines before it, which
    // some clients send after a body; false when the peer closes or the deadline passes.
    asio::awaitable<bool> await_request_start() {
        while (skip_empty_lines(buffer_) || buffer_.size() == 0) {
            if (timed_out_) co_return false;
            const auto room = std::min(read_size, buffer_.max_size() - buffer_.size());
            auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(room), use_tuple);
            if (ec) co_return false;
            buffer_.commit(n);
        }
        co_return true;
    }

    // Until the deadline is moved or lifted, a read pending when `limit` has passed is cancelled
    // and no further one starts. Runs on the connection's own loop, like every use of the socket.
    void arm_deadline(std::chrono::milliseconds limit) { arm_deadline_at(std::chrono::steady_clock::now() + limit); }

    void arm_deadline_at(std::chrono::steady_clock::time_point end) {
        timed_out_ = false;
        deadline_.expires_at(end);
        deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            const auto self = weak.lock();
            if (ec || !self) return;
            if (self->deadline_.expiry() > std::chrono::steady_clock::now()) return;  // moved meanwhile
            self->expire();
        });
    }

    // Cancels what the socket is waiting for, and lets nothing further start.
    void expire() {
        timed_out_ = true;
        beast::error_code ignored;
        socket_.cancel(ignored);
    }

    void disarm_deadline() { deadline_.expires_at(std::chrono::steady_clock::time_point::max()); }

    // How long a body may have taken once `received` of its bytes are in: the grace time, or
    // longer when those bytes came at the minimum average rate.
    std::chrono::steady_clock::duration pace_allowance(std::uint64_t received) const {
        if (limits_.body_min_rate == 0) return std::chrono::steady_clock::duration::max() / 2;
        const auto earned =
            std::chrono::duration<double>(static_cast<double>(received) / static_cast<double>(limits_.body_min_rate));
        const auto grace = std::chrono::duration<double>(limits_.body_grace_time);
        // Capped far beyond any real body, so the sum with a time point cannot overflow.
        const auto allowance = std::min(std::max(earned, grace), std::chrono::duration<double>(24.0 * 3600 * 365));
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(allowance);
    }

    // Starts watching a write that waits: the client takes bytes as long as the socket accepts
    // some of ours or the peer acknowledges some; the write is cancelled after the write stall
    // time without either. Acknowledgements count because a reader that opens its window a
    // little at a time may not let a write complete for a long while.
    void watch_write() {
        timed_out_ = false;
        write_progress_at_ = std::chrono::steady_clock::now();
        unacknowledged_ = unacknowledged_bytes();
        check_write_later();
    }

    void check_write_later() {
        deadline_.expires_after(std::max(limits_.write_stall_time / 8, std::chrono::milliseconds(1)));
        deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            const auto self = weak.lock();
            if (ec || !self) return;
            const auto now = std::chrono::steady_clock::now();
            if (self->deadline_.expiry() > now) return;  // moved meanwhile
            const auto queued = self->unacknowledged_bytes();
            if (queued < self->unacknowledged_) self->write_progress_at_ = now;
            self->unacknowledged_ = queued;
            if (now - self->write_progress_at_ < self->limits_.write_stall_time) {
                self->check_write_later();
                return;
            }
            self->client_gone_ = true;
            self->expire();
        });
    }

    // Bytes written to the socket that the peer has not acknowledged yet.
    std::size_t unacknowledged_bytes() {
        int queued = 0;
        if (::ioctl(socket_.native_handle(), TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
        return static_cast<std::size_t>(queued);
    }

    void enter(ConnectionPhase phase) {
        if (slot_) slot_->enter(phase);
    }

    // Asked by the table on this loop. A connection that is being served keeps going; one that
    // waits for its client gives its descriptor back at once.
    void close_to_make_room() {
        if (slot_->phase() == ConnectionPhase::serving) {
            slot_->spared();
            return;
        }
        beast::error_code ignored;
        socket_.close(ignored);
    }

    // A client speaking HTTP/2 gets no HTTP/1 answer it could misread.
    bool starts_with_http2_preface() const {
        const auto data = buffer_.cdata();
        const std::string_view received(static_cast<const char*>(data.data()), data.size());
        return received.starts_with(http2_preface);
    }

    // An answer of the connection itself, before any route: no cross-origin headers, then close.
    asio::awaitable<void> write_bare(Status status) {
        std::string out;
        append_status_line(out, 11, status);
        append_header(out, "content-length", "0");
        append_header(out, "connection", "close");
        append_header(out, "date", http_date_now());
        out += "\r\n";
        co_await send(asio::buffer(out));
    }

    // Stops sending, then reads what the peer still sends for a while: closing with unread data
    // would reset the connection and could destroy the answer before the client has read it.
    asio::awaitable<void> close_gracefully() {
        beast::error_code ec;
        if (client_gone_) {
            // Nothing queued for it would ever be read: a reset frees the kernel's send queue too.
            socket_.set_option(tcp::socket::linger(true, 0), ec);
            socket_.close(ec);
            co_return;
        }
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (!ec) {
            arm_deadline(linger_time);
            std::array<char, 4096> scratch;
            while (!timed_out_) {
                auto [read_ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), use_tuple);
                if (read_ec) break;
            }
            disarm_deadline();
        }
        socket_.close(ec);
    }

    tcp::socket socket_;
    std::shared_ptr<const Router> router_;
    ConnectionLimits limits_;
    asio::steady_timer deadline_;
    bool timed_out_ = false;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<LimitedBody>> parser_;
    bool body_read_ = false;
    bool broken_ = false;
    bool expect_continue_ = false;
    bool first_request_ = true;
    bool client_gone_ = false;  // it took no byte of an answer for the write stall time
    std::chrono::steady_clock::time_point write_progress_at_;
    std::size_t unacknowledged_ = 0;
    std::shared_ptr<ConnectionTable> table_;
    std::shared_ptr<ConnectionSlot> slot_;
};

std::string describe_error(const boost::system::error_code& ec) {
    if (ec.category() == asio::error::get_system_category()) {
        return tarnwick::os_error_text(ec.value());
    }
    return ec.message();
}

// Failures that belong to the one connection being accepted.
bool is_connection_error(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
           ec == asio::error::connection_reset;
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       ConnectionLimits limits) {
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(router), limits);
    co_await connection->run(nullptr);
}

namespace {

asio::awaitable<void> serve_listed_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                              ConnectionLimits limits, std::shared_ptr<ConnectionTable> table) {
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(router), limits);
    co_await connection->run(std::move(table));
}

}  // namespace

asio::awaitable<void> accept_loop(runtime::Runtime& runtime, tcp::acceptor& listener,
                                  std::shared_ptr<const Router> router, ConnectionLimits limits) {
    auto table = std::make_shared<ConnectionTable>(limits.max_connections != 0 ? limits.max_connections
                                                                               : ConnectionTable::default_cap());
    for (;;) {
        auto& worker = runtime.next_worker();
        auto [ec, socket] = co_await listener.async_accept(worker, use_tuple);
        if (ec) {
            if (is_connection_error(ec)) continue;
            tarnwick::log::error(log_target, "accept error: {}", describe_error(ec));
            asio::steady_timer pause(listener.get_executor(), std::chrono::seconds(1));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        beast::error_code option_ec;
        socket.set_option(tcp::no_delay(true), option_ec);
        table->make_room();
        asio::co_spawn(worker, serve_listed_connection(std::move(socket), router, limits, table),
                       [](std::exception_ptr error) {
                           if (!error) return;
                           try {
                               std::rethrow_exception(error);
                           } catch (const std::exception& e) {
                               tarnwick::log::debug(log_target, "connection ended by an exception: {}", e.what());
                           } catch (...) {
                           }
                       });
    }
}

}  // namespace tarnwick_server::http
