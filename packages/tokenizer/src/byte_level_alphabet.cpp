/*
 * Builds the byte-to-character table once, on first use, and hands out the shared instance.
 */
#include "byte_level_alphabet.hpp"

#include <tarnwick/utf8.hpp>

#include <string>

namespace tarnwick::tokenizer {

const ByteLevelAlphabet& ByteLevelAlphabet::get() {
    static const ByteLevelAlphabet alphabet;
    return alphabet;
}

ByteLevelAlphabet::ByteLevelAlphabet() {
    // Characters outside the alphabet read as -1.
    bytes_.fill(-1);
    char32_t next_free = 0x100;
    for (unsigned b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        // There are 188 printable bytes and 68 others, which get U+0100 through U+0143 in byte
        // order; that is why bytes_ holds 0x144 entries.
        const char32_t c = printable ? b : next_free++;
        std::string utf8;
        append_utf8(utf8, c);
        lengths_[b] = static_cast<std::uint8_t>(utf8.size());
        for (std::size_t k = 0; k < utf8.size(); ++k) encoded_[b][k] = utf8[k];
        bytes_[c] = static_cast<std::int16_t>(b);
    }
}

}  // namespace tarnwick::tokenizer
