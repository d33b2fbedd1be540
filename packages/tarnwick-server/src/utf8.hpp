#pragma once
// UTF-8 repair for command-line words and paths.

#include <tarnwick/utf8.hpp>

#include <string>
#include <string_view>

namespace tarnwick_server {

using tarnwick::is_valid_utf8;

// Each maximal run of bytes that cannot start or continue a valid sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tarnwick_server
