/*
 * Formats timings and reads the process's memory use for the pipeline's debug logs.
 */
#include <tarnwick_core/inference/generation_stats.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <unistd.h>

namespace tarnwick_core::inference {

// Uses the largest unit the duration reaches and writes the remainder as a decimal with its
// trailing zeros cut. E.g. 1,005,000 ns is 1 ms with fraction 5000 over 6 digits, trimmed to 5
// over 3 and zero-padded, giving "1.005ms". Negative durations count as 0 and print "0ns".
std::string format_duration(std::chrono::nanoseconds duration) {
    const std::uint64_t ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    struct Unit {
        std::uint64_t size;
        const char* name;
        int digits;
    };
    static constexpr Unit kUnits[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "\u00b5s", 3}};
    for (const Unit& unit : kUnits) {
        if (ns < unit.size) continue;
        const std::uint64_t whole = ns / unit.size;
        std::uint64_t fraction = ns % unit.size;
        if (fraction == 0) return fmt::format("{}{}", whole, unit.name);
        int digits = unit.digits;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        return fmt::format("{}.{:0{}}{}", whole, fraction, digits, unit.name);
    }
    return fmt::format("{}ns", ns);
}

// Rates use whole milliseconds, so 2.9 s over 100 tokens gives 29.00 ms/token and 34.48 tokens/s;
// run_generation calls this only with count above 0.
std::string decode_summary(std::chrono::nanoseconds duration, std::uint64_t count) {
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    const double ms_per_token = static_cast<double>(whole_ms) / static_cast<double>(count);
    const double tokens_per_second = 1000.0 / ms_per_token;
    return fmt::format("Decode took: {} for {} tokens ({:.2f} ms/token, {:.2f} tokens/s)", format_duration(duration),
                       count, ms_per_token, tokens_per_second);
}

// The first two fields of /proc/self/statm are total and resident size in pages, scaled here to
// bytes; an unreadable file or a short read gives none.
std::optional<MemoryUsage> read_memory_usage() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return std::nullopt;
    unsigned long long size_pages = 0;
    unsigned long long resident_pages = 0;
    const int read = std::fscanf(statm, "%llu %llu", &size_pages, &resident_pages);
    std::fclose(statm);
    const long page = sysconf(_SC_PAGESIZE);
    if (read != 2 || page <= 0) return std::nullopt;
    const auto page_size = static_cast<std::uint64_t>(page);
    return MemoryUsage{resident_pages * page_size, size_pages * page_size};
}

}  // namespace tarnwick_core::inference
