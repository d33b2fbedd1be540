#pragma once
// The template engine's error: a kind, a detail text, and where in which template it happened.

#include <tarnwick/error.hpp>

#include <cassert>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick::jinja {

enum class ErrorKind {
    SyntaxError,
    UndefinedError,
    InvalidOperation,
    UnknownMethod,
    UnknownFilter,
    UnknownTest,
    UnknownFunction,
    TooManyArguments,
    MissingArgument,
    CannotUnpack,
    BadEscape,
    TemplateNotFound,
};

// The short description a displayed error starts with ("invalid operation", ...).
std::string_view describe(ErrorKind kind);

class Error {
public:
    Error(ErrorKind kind, std::string detail = {});
    Error(const Error& other);
    Error& operator=(const Error& other);
    Error(Error&&) noexcept = default;
    Error& operator=(Error&&) noexcept = default;

    ErrorKind kind() const { return repr_->kind; }
    const std::string& detail() const { return repr_->detail; }
    const std::string& template_name() const { return repr_->name; }
    // 1-based; 0 while the error has not been located.
    std::size_t line() const { return repr_->line; }

    // Records the place once; the innermost location wins.
    void locate(std::string_view template_name, std::size_t line);

    // "<kind>: <detail> (in <name>:<line>)", the parts without content left out.
    std::string to_string() const;

private:
    struct Repr {
        ErrorKind kind;
        std::string detail;
        std::string name;
        std::size_t line = 0;
    };
    std::unique_ptr<Repr> repr_;  // keeps results small on the success path
};

// A value or the engine's Error.
template <class T>
using Result = tarnwick::Result<T, Error>;

}  // namespace tarnwick::jinja
