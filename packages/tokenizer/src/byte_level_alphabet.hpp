#pragma once
// The reversible map from bytes to printable characters that byte-level vocabularies are
// written in: printable Latin-1 bytes stand for themselves, the others for U+0100 onwards.

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnwick::tokenizer {

class ByteLevelAlphabet {
public:
    static const ByteLevelAlphabet& get();

    // UTF-8 of the character standing for `byte`.
    std::string_view encoded(unsigned char byte) const { return {encoded_[byte].data(), lengths_[byte]}; }
    // The byte a character stands for, or -1.
    int byte_of(char32_t c) const { return c < bytes_.size() ? bytes_[c] : -1; }

private:
    ByteLevelAlphabet();
    std::array<std::array<char, 2>, 256> encoded_{};
    std::array<std::uint8_t, 256> lengths_{};
    std::array<std::int16_t, 0x144> bytes_{};
};

}  // namespace tarnwick::tokenizer
