#pragma once
// The random part of reply and tool-call ids.

#include <string>

namespace tarnwick_server::api {

// A new random version-4 UUID, lower case, hyphenated (36 characters).
std::string random_uuid();

}  // namespace tarnwick_server::api
