/*
 * Generates a random UUID and returns its 36-character lowercase text.
 */
#include <tarnwick_server/api/random_id.hpp>

#include <uuid/uuid.h>

namespace tarnwick_server::api {

std::string random_uuid() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // One byte more for the terminator that uuid_unparse_lower writes.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string(text, 36);
}

}  // namespace tarnwick_server::api
