#pragma once
// What the reader's tests and fuzz targets share: a stream that hands out a document a few bytes
// at a time, so every buffer boundary gets crossed, and the checks every refusal must pass.

#include <tarnwick/json/error.hpp>
#include <tarnwick/json/input_stream.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick::json::testing {

class TrickleStream final : public InputStream {
public:
    // With `fail_after`, the read after the last byte fails with that text.
    TrickleStream(std::string bytes, std::size_t step, std::optional<std::string> fail_after = std::nullopt)
        : bytes_(std::move(bytes)), step_(step), failure_(std::move(fail_after)) {}

    std::variant<std::size_t, std::string> read(char* buffer, std::size_t capacity) override {
        if (offset_ == bytes_.size() && failure_) return *failure_;
        const std::size_t n = std::min({step_, capacity, bytes_.size() - offset_});
        std::memcpy(buffer, bytes_.data() + offset_, n);
        offset_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t step_;
    std::size_t offset_ = 0;
    std::optional<std::string> failure_;
};

// A fuzz target's assertion: a failed one ends the run, so the input is kept.
inline void require(bool condition) {
    if (!condition) std::abort();
}

// A refusal of `bytes` has a message and a position inside them, and never blames the input.
inline void require_sound_error(const Error& error, std::string_view bytes) {
    require(!error.message.empty());
    require(error.line >= 1);
    require(error.kind != ErrorKind::io);
    const std::size_t lines = 1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    require(error.line <= lines);
    require(error.column <= bytes.size());
}

}  // namespace tarnwick::json::testing
