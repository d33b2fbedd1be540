#pragma once
// A Beast body that buffers into a string and fails the moment the decoded bytes pass a limit,
// chunked bodies included.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tarnwick_server::http {

struct LimitedBody {
    struct value_type {
        std::string data;
        std::size_t limit = 0;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
            ec = {};
            if (length) {
                // Never reserve more than an accepted body can hold, whatever the header claims.
                body_.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, body_.limit + 1)));
            }
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            const std::size_t n = boost::asio::buffer_size(buffers);
            if (n > body_.limit - std::min(body_.limit, body_.data.size())) {
                ec = boost::beast::http::error::body_limit;
                return 0;
            }
            ec = {};
            const std::size_t offset = body_.data.size();
            body_.data.resize(offset + n);
            boost::asio::buffer_copy(boost::asio::buffer(body_.data.data() + offset, n), buffers);
            return n;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

}  // namespace tarnwick_server::http
