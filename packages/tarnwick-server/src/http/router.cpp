/*
 * Maps exact paths to handlers by method and dispatches each request. OPTIONS always gets the
 * preflight answer, an unknown path gets 404, and a known path with no handler for the method gets
 * 405 with its allow list. Every answer except the preflight gets the cross-origin headers.
 */
#include <tarnwick_server/http/router.hpp>

#include <tarnwick_server/http/cross_origin.hpp>

#include <boost/beast/http/verb.hpp>

namespace tarnwick_server::http {

Router& Router::route(std::string path, Method method, Handler handler) {
    Route* route = nullptr;
    for (auto& r : routes_) {
        if (r.path == path) route = &r;
    }
    if (route == nullptr) route = &routes_.emplace_back(Route{std::move(path), {}, {}});
    route->handlers.emplace_back(method, std::move(handler));
    const auto method_text = boost::beast::http::to_string(method);
    if (!route->allow.empty()) route->allow += ',';
    route->allow.append(method_text.data(), method_text.size());
    // GET also answers HEAD, so adding GET and then POST gives an allow value of GET,HEAD,POST.
    if (method == Method::get) route->allow += ",HEAD";
    return *this;
}

const Router::Route* Router::find(std::string_view path) const {
    for (const auto& route : routes_) {
        if (route.path == path) return &route;
    }
    return nullptr;
}

boost::asio::awaitable<Response> Router::dispatch(Request& request) const {
    const Route* route = find(request.path());
    if (request.method() == Method::options) {
        Response response = preflight_response();
        // Allow is added only for a known path; an unknown path still gets a 200 preflight.
        if (route != nullptr) response.with_header("allow", route->allow);
        co_return response;
    }
    if (route == nullptr) {
        Response response = Response::empty(Status::not_found);
        add_cross_origin_headers(response);
        co_return response;
    }
    // HEAD runs the GET handler, and the body is left out later, when the answer is written.
    const Method wanted = request.method() == Method::head ? Method::get : request.method();
    for (const auto& [method, handler] : route->handlers) {
        if (method == wanted) {
            Response response = co_await handler(request);
            add_cross_origin_headers(response);
            co_return response;
        }
    }
    Response response = Response::empty(Status::method_not_allowed);
    add_cross_origin_headers(response);
    response.with_header("allow", route->allow);
    co_return response;
}

}  // namespace tarnwick_server::http
