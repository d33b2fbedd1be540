#pragma once
// A JSON value held as it was read: members in document order, repeated names kept. A reader that
// must try one value against several shapes buffers it in this form first.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::json {

struct Content {
    enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, sequence, map };
    struct Member;

    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_integer = 0;
    std::int64_t signed_integer = 0;  // only negative values
    double floating = 0;
    std::string string;
    std::vector<Content> items;
    std::vector<Member> members;
};

struct Content::Member {
    std::string key;
    Content value;
};

}  // namespace tarnwick::json
