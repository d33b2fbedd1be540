#pragma once
// The permissive cross-origin policy: any origin, method and header, nothing credentialed.

#include <tarnwick_server/http/response.hpp>

namespace tarnwick_server::http {

// The answer to an OPTIONS request, on any path.
Response preflight_response();

// Adds the headers every answer that is not a preflight carries.
void add_cross_origin_headers(Response& response);

}  // namespace tarnwick_server::http
