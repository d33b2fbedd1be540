#include <tarnwick/utf8.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnwick {

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p != end) {
        // ASCII runs sixteen bytes at a time, stopping at the first non-ASCII byte.
        if constexpr (std::endian::native == std::endian::little) {
            while (end - p >= 16) {
                std::uint64_t v[2];
                std::memcpy(v, p, 16);
                const std::uint64_t low = v[0] & 0x8080808080808080ull;
                const std::uint64_t high = v[1] & 0x8080808080808080ull;
                if ((low | high) == 0) {
                    p += 16;
                    continue;
                }
                p += low != 0 ? __builtin_ctzll(low) / 8 : 8 + __builtin_ctzll(high) / 8;
                break;
            }
        }
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += length;
    }
    return true;
}

}  // namespace tarnwick
