/*
 * Builds repeatable filler text from a fixed list of twelve words (plain, non-ASCII and
 * already-escaped), so that the result can be placed between the quotes of a JSON string without
 * further escaping.
 */
#pragma once
// Text for benchmark inputs, as it stands inside a JSON string: plain words, non-ASCII and escapes.

#include <string>

namespace tarnwick::bench {

inline std::string paragraph(int seed, int words_in = 120) {
    static const char* const words[] = {"the",
                                        "model",
                                        "reads",
                                        "tokens",
                                        "caf\xC3\xA9",
                                        "\xE6\x97\xA5\xE6\x9C\xAC",
                                        "quoted \\\"text\\\"",
                                        "tab\\t",
                                        "line\\n",
                                        "path/to/file",
                                        "42",
                                        "emoji \\ud83d\\ude00"};
    std::string out;
    for (int i = 0; i < words_in; ++i) {
        // Steps through the list by 13 per word, offset by 7 per seed; for example, seed 0 gives
        // index 0 then 13 % 12 = 1, and seed 1 starts at 7.
        out += words[(seed * 7 + i * 13) % 12];
        // Every word is followed by a space, including the last one.
        out += ' ';
    }
    return out;
}

}  // namespace tarnwick::bench
