#pragma once
// Strict base64 decoding: standard alphabet, canonical "=" padding, no white space.

#include <tarnwick/error.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick_server::api {

// Refuses any byte outside the alphabet, missing or misplaced padding, and a final symbol
// whose unused low bits are not zero.
tarnwick::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace tarnwick_server::api
