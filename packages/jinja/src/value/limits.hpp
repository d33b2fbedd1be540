#pragma once
// How large the engine lets a text or a sequence grow. A template chooses sizes (repeat counts,
// widths, indents, how often a loop doubles a text), so each is checked against these before
// anything is allocated, and every text built and the whole output stay within them.

#include <tarnwick/jinja/value.hpp>

#include <cstddef>
#include <cstdint>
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

// "<what> too large": the error of every size check.
inline Error too_large(std::string_view what) {
    return Error(ErrorKind::InvalidOperation, std::string(what) + " too large");
}

}  // namespace tarnwick::jinja
