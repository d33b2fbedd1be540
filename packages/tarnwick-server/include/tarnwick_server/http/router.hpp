#pragma once
// Routes by exact path and method. GET routes also answer HEAD; a known path with another method
// gets 405 with "allow", any other path 404; OPTIONS is the cross-origin preflight everywhere.

#include <tarnwick_server/http/request.hpp>
#include <tarnwick_server/http/response.hpp>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick_server::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

class Router {
public:
    Router& route(std::string path, Method method, Handler handler);

    // The answer to `request`, cross-origin headers included. Handlers must outlive the call.
    boost::asio::awaitable<Response> dispatch(Request& request) const;

private:
    struct Route {
        std::string path;
        std::vector<std::pair<Method, Handler>> handlers;
        std::string allow;  // e.g. "GET,HEAD"
    };
    const Route* find(std::string_view path) const;
    std::vector<Route> routes_;
};

}  // namespace tarnwick_server::http
