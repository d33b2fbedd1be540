/*
 * Reads fixed-size integers and byte spans through a cursor over a borrowed span. Every read first
 * checks the bytes left. When too few are left, it returns nothing and leaves the position
 * unchanged, so after one failed read any later read of the same size or larger also fails.
 */
#pragma once
// Bounds-checked little- and big-endian reads over a byte span.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick::image::codecs {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t position = 0)
        : bytes_(bytes), position_(position) {}

    std::size_t position() const { return position_; }
    // A start position past the end counts as nothing left rather than wrapping around.
    std::size_t remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }
    bool has(std::size_t n) const { return remaining() >= n; }

    std::optional<std::uint8_t> u8() { return read<1, false>(); }
    std::optional<std::uint16_t> u16le() { return read<2, false>(); }
    std::optional<std::uint32_t> u32le() { return read<4, false>(); }
    std::optional<std::uint32_t> u32be() { return read<4, true>(); }
    std::optional<std::uint16_t> u16be() { return read<2, true>(); }

    // On success the returned span views the reader's bytes and the cursor moves past them.
    std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
        if (!has(n)) return std::nullopt;
        auto out = bytes_.subspan(position_, n);
        position_ += n;
        return out;
    }

private:
    // Assembles N bytes into 32 bits, first byte highest for big-endian and lowest otherwise, then
    // narrows to the 8, 16 or 32-bit result.
    template <std::size_t N, bool BigEndian>
    auto read() -> std::optional<
        std::conditional_t<N == 1, std::uint8_t, std::conditional_t<N == 2, std::uint16_t, std::uint32_t>>> {
        using T = std::conditional_t<N == 1, std::uint8_t, std::conditional_t<N == 2, std::uint16_t, std::uint32_t>>;
        if (!has(N)) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint32_t b = bytes_[position_ + i];
            v |= BigEndian ? b << (8 * (N - 1 - i)) : b << (8 * i);
        }
        position_ += N;
        return static_cast<T>(v);
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_;
};

}  // namespace tarnwick::image::codecs
