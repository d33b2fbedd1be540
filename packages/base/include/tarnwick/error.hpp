#pragma once
// One error type for the system's own layers: an outermost message over a chain of causes.

#include <cassert>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // Wraps `cause` under a context message; the cause's own chain follows it.
    static Error with_context(std::string context, Error cause) {
        Error outer(std::move(context));
        outer.causes_.reserve(cause.causes_.size() + 1);
        outer.causes_.push_back(std::move(cause.message_));
        for (auto& c : cause.causes_) outer.causes_.push_back(std::move(c));
        return outer;
    }

    // The text a client sees.
    const std::string& message() const { return message_; }
    // Causes from the outermost inwards, without the message itself.
    const std::vector<std::string>& causes() const { return causes_; }

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// A value or an error (Error unless a layer brings its own); the subset of std::expected the
// project needs.
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        assert(!ok());
        return std::get<1>(state_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(state_));
    }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    E& error() & {
        assert(!ok());
        return *error_;
    }
    const E& error() const& {
        assert(!ok());
        return *error_;
    }
    E&& error() && {
        assert(!ok());
        return std::move(*error_);
    }

private:
    std::optional<E> error_;
};

// Runs `work`, which returns a Result, and turns an allocation that fails (std::bad_alloc, or
// std::length_error for a size no container holds) into the error `message`, so that it cannot
// leave the layer that provoked it.
template <class Work>
auto allocation_failure_as_error(const char* message, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return Error(message);
}

}  // namespace tarnwick

// Evaluates a Result expression; on failure returns its error from the enclosing function,
// otherwise binds the value to `var`.
#define TARNWICK_TRY_CONCAT_(a, b) a##b
#define TARNWICK_TRY_NAME_(line) TARNWICK_TRY_CONCAT_(tarnwick_try_, line)
#define TARNWICK_TRY(var, expr)                                                                \
    auto TARNWICK_TRY_NAME_(__LINE__) = (expr);                                                \
    if (!TARNWICK_TRY_NAME_(__LINE__)) return std::move(TARNWICK_TRY_NAME_(__LINE__)).error(); \
    var = std::move(TARNWICK_TRY_NAME_(__LINE__)).value()
#define TARNWICK_TRY_VOID(expr)                                                \
    do {                                                                       \
        auto tarnwick_try_void_ = (expr);                                      \
        if (!tarnwick_try_void_) return std::move(tarnwick_try_void_).error(); \
    } while (false)
