/*
 * Turns a reader error into text for people: the message with its line and column, prefixed by the
 * path of keys and indexes down to the failing value when that path names at least one step.
 */
#include <tarnwick/json/error.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::json {

// False for an empty path and for one made only of unknown steps, so such a path adds no prefix.
bool Path::named() const {
    return std::any_of(segments_.begin(), segments_.end(),
                       [](const PathSegment& s) { return s.kind != PathSegment::Kind::unknown; });
}

// Keys join with dots and indexes sit in brackets with no dot: key a, index 0, key b gives a[0].b,
// and an unknown step prints as ?.
std::string Path::to_string() const {
    if (segments_.empty()) return ".";
    std::string out;
    const char* separator = "";
    for (const PathSegment& segment : segments_) {
        switch (segment.kind) {
            case PathSegment::Kind::index: fmt::format_to(std::back_inserter(out), "[{}]", segment.index); break;
            case PathSegment::Kind::key:
                out += separator;
                out += segment.key;
                break;
            case PathSegment::Kind::unknown:
                out += separator;
                out += '?';
                break;
        }
        separator = ".";
    }
    return out;
}

std::string Error::to_string() const {
    if (kind == ErrorKind::io) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string Error::to_string_with_path() const {
    if (!path.named()) return to_string();
    return fmt::format("{}: {}", path.to_string(), to_string());
}

}  // namespace tarnwick::json
