#pragma once
// Whether a content-type header names JSON: application/json or any application/...+json, in any
// letter case, parameters allowed.

#include <string_view>

namespace tarnwick_server::http {

bool is_json_media_type(std::string_view header_value);

}  // namespace tarnwick_server::http
