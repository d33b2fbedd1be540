/*
 * Builds the cross-origin headers: a complete 200 answer for a preflight, and the headers added to
 * routed answers. Both allow any origin and list the same vary value.
 */
#include <tarnwick_server/http/cross_origin.hpp>

namespace tarnwick_server::http {
namespace {

// Vary names the origin and the preflight request headers, since any of them could change the
// answer.
constexpr std::string_view vary_value = "origin, access-control-request-method, access-control-request-headers";

}  // namespace

Response preflight_response() {
    Response response = Response::empty(Status::ok);
    response.headers.reserve(4);
    response.with_header("access-control-allow-origin", "*")
        .with_header("vary", std::string(vary_value))
        .with_header("access-control-allow-methods", "*")
        .with_header("access-control-allow-headers", "*");
    return response;
}

void add_cross_origin_headers(Response& response) {
    response.headers.reserve(response.headers.size() + 3);
    response.with_header("access-control-allow-origin", "*")
        .with_header("vary", std::string(vary_value))
        .with_header("access-control-expose-headers", "*");
}

}  // namespace tarnwick_server::http
