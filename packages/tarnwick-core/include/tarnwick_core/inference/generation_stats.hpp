#pragma once
// Texts and figures of the generation's DEBUG events.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick_core::inference {

// "2.5s", "812.040013ms", "40µs", "999ns": the largest unit with a whole part of at least 1, the
// fraction down to the nanosecond without trailing zeros.
std::string format_duration(std::chrono::nanoseconds duration);

// "Decode took: {} for {} tokens ({:.2} ms/token, {:.2} tokens/s)"; count must be above 0.
std::string decode_summary(std::chrono::nanoseconds duration, std::uint64_t count);

struct MemoryUsage {
    std::uint64_t resident_bytes = 0;
    std::uint64_t virtual_bytes = 0;
};

// The process's resident and virtual size, when the system tells them.
std::optional<MemoryUsage> read_memory_usage();

}  // namespace tarnwick_core::inference
