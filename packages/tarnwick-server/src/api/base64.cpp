/*
 * Decodes standard base64 text into bytes through a lookup table built at compile time, checking
 * the length, the '=' padding and the unused low bits of the final quad. Errors carry the byte's
 * value and its offset, and empty text decodes to no bytes.
 */
#include <tarnwick_server/api/base64.hpp>

#include <array>
#include <string>

namespace tarnwick_server::api {
namespace {

constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    // Every byte outside the alphabet maps to invalid, '=' included.
    table.fill(invalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr std::array<std::uint8_t, 256> table = make_table();

tarnwick::Error invalid_byte(char c, std::size_t offset) {
    return tarnwick::Error("Invalid byte " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                           std::to_string(offset) + ".");
}

}  // namespace

tarnwick::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        // Find a stray byte first: it explains the length better than the length does.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (table[static_cast<unsigned char>(text[i])] == invalid && text[i] != '=')
                return invalid_byte(text[i], i);
        }
        return tarnwick::Error("Invalid padding");
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        // Counts the trailing '=': "QQ==" gives 2 and "QUI=" gives 1.
        if (last) padding = text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
        std::uint32_t quad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (k >= 4 - padding) continue;  // the '=' of the final quad
            const std::uint8_t v = table[static_cast<unsigned char>(c)];
            if (v == invalid) {
                // An '=' before the final padding, as in "QQ=A", is reported as a padding error
                // rather than as a stray byte.
                if (c == '=') return tarnwick::Error("Invalid padding");
                return invalid_byte(c, i + k);
            }
            // Symbol k fills bits 23-6k down to 18-6k, so four symbols make the 24 bits of three
            // output bytes.
            quad |= std::uint32_t{v} << (18 - 6 * k);
        }
        // Bits that no output byte uses must be zero. "QQ==" builds 0x410000 and decodes to 0x41,
        // while "QR==" leaves 0x1000 set and fails at offset 1, its last data symbol.
        const std::uint32_t unused = padding == 2 ? 0xffff : padding == 1 ? 0xff : 0;
        if (quad & unused) {
            const std::size_t at = i + 3 - padding;
            return tarnwick::Error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[at])) +
                                   ", offset " + std::to_string(at) + ".");
        }
        out.push_back(static_cast<std::uint8_t>(quad >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(quad >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(quad));
    }
    return out;
}

}  // namespace tarnwick_server::api
