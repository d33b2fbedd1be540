#pragma once
// The template engine's error: a kind, a detail text, and where in which template it happened.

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
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    Error& error() & { assert(!ok()); return std::get<1>(state_); }
    const Error& error() const& { assert(!ok()); return std::get<1>(state_); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    Error& error() & { assert(error_); return *error_; }
    const Error& error() const& { assert(error_); return *error_; }
    Error&& error() && { assert(error_); return std::move(*error_); }

private:
    std::unique_ptr<Error> error_;
};

}  // namespace tarnwick::jinja

// Binds the value of a jinja::Result expression to `var`, or returns its error.
#define JINJA_CONCAT_(a, b) a##b
#define JINJA_NAME_(line) JINJA_CONCAT_(jinja_try_, line)
#define JINJA_TRY(var, expr)                                                          \
    auto JINJA_NAME_(__LINE__) = (expr);                                              \
    if (!JINJA_NAME_(__LINE__)) return std::move(JINJA_NAME_(__LINE__)).error();      \
    var = std::move(JINJA_NAME_(__LINE__)).value()
#define JINJA_TRY_VOID(expr)                                                          \
    do {                                                                              \
        auto jinja_try_void_ = (expr);                                                \
        if (!jinja_try_void_) return std::move(jinja_try_void_).error();              \
    } while (false)
