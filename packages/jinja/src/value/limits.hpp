#pragma once
// How large the engine lets a text or a sequence grow. A template chooses sizes (repeat counts,
// widths, indents, how often a loop doubles a text), so each is checked against these before
// anything is allocated, and every text built and the whole output stay within them.

#include <tarnwick/jinja/value.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::jinja {

inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 26;  // 64 MiB
inline constexpr std::size_t kMaxItems = std::size_t{1} << 22;      // 4 Mi elements

// Whether `count` pieces of `unit` each would pass `limit`; nothing of size 0 ever does.
constexpr bool exceeds(std::uint64_t count, std::uint64_t unit, std::size_t limit) {
    return unit != 0 && count > limit / unit;
}

// A count or width given by the template, signed or unsigned; a negative one counts as 0. Nullopt
// for a value that is not an integer.
inline std::optional<std::uint64_t> count_of(const Value& v) {
    if (const auto i = v.as_i64()) return *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
    return v.as_u64();
}

// What the texts, sequences and mappings made during a render may hold at one time, so that a
// loop keeping ever more long texts (each within the limit) cannot fill memory: 8 times the text
// limit, which the largest sequence (4 Mi values) and its copy take well within.
inline constexpr std::size_t kMaxHeldBytes = std::size_t{1} << 29;  // 512 MiB

// Thrown when a value would take the held bytes past the budget. Values are made in many places
// that cannot fail, so this one fails as an allocation does; the render turns it into its error.
struct HeldBytesExceeded : std::bad_alloc {
    const char* what() const noexcept override { return "values held too large"; }
};

// The budget of the render under way on this thread, open while the scope lives.
class HeldBytesScope {
public:
    HeldBytesScope();
    ~HeldBytesScope();
    HeldBytesScope(const HeldBytesScope&) = delete;
    HeldBytesScope& operator=(const HeldBytesScope&) = delete;

    struct Budget {
        std::size_t held = 0;
    };

private:
    std::shared_ptr<Budget> budget_;
    std::shared_ptr<Budget> outer_;
    friend class HeldCharge;
};

// A value's share of the budget, given back when the value goes; nothing outside a render.
class HeldCharge {
public:
    HeldCharge() = default;
    // Throws HeldBytesExceeded past the budget.
    explicit HeldCharge(std::size_t bytes);
    ~HeldCharge() {
        if (budget_) budget_->held -= bytes_;
    }
    HeldCharge(HeldCharge&& other) noexcept : budget_(std::move(other.budget_)), bytes_(other.bytes_) {}
    HeldCharge& operator=(HeldCharge&&) = delete;

private:
    std::shared_ptr<HeldBytesScope::Budget> budget_;  // outlives the scope if a value does
    std::size_t bytes_ = 0;
};

// "<what> too large": the error of every size check.
inline Error too_large(std::string_view what) {
    return Error(ErrorKind::InvalidOperation, std::string(what) + " too large");
}

}  // namespace tarnwick::jinja
