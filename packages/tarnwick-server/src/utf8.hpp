#pragma once
// UTF-8 checks for command-line words and paths.

#include <string>
#include <string_view>

namespace tarnwick_server {

bool is_valid_utf8(std::string_view bytes);

// Each maximal run of bytes that cannot start or continue a valid sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tarnwick_server
