#pragma once
// What the JSON reader reports when a document cannot be read: kind, text, position and path.

#include <tarnwick/error.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::json {

enum class ErrorKind {
    syntax,  // malformed JSON, early end, text after the document, nesting too deep
    data,    // well-formed JSON of the wrong shape
    io,      // the stream could not be read
};

// One step from the document root to the value at fault.
struct PathSegment {
    enum class Kind { key, index, unknown };
    Kind kind = Kind::unknown;
    std::string key;
    std::size_t index = 0;
};

class Path {
public:
    Path() = default;
    explicit Path(std::vector<PathSegment> segments) : segments_(std::move(segments)) {}

    const std::vector<PathSegment>& segments() const { return segments_; }
    // Whether at least one step has a name or index; a path of only "?" steps is not shown.
    bool named() const;
    // messages[0].content, tools[1].function, messages[0].? ("." for the empty path).
    std::string to_string() const;

private:
    std::vector<PathSegment> segments_;
};

struct Error {
    ErrorKind kind = ErrorKind::syntax;
    std::string message;
    // Where reading stopped: line from 1, column in bytes of that line; both 0 for I/O errors.
    std::size_t line = 0;
    std::size_t column = 0;
    Path path;

    // "{message} at line {line} column {column}", or the message alone for an I/O error.
    std::string to_string() const;
    // As to_string, preceded by "{path}: " when the path has a named step.
    std::string to_string_with_path() const;
};

// A value read from JSON, or the error that stopped the reading.
template <class T>
using ReadResult = tarnwick::Result<T, Error>;

}  // namespace tarnwick::json
