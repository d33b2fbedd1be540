// SentencePiece's compiled normalisation rules: a double-array trie over source strings and the
// replacement texts they point to, applied grapheme by grapheme.

#include "encoding_limits.hpp"
#include "normalizers/kinds.hpp"

#include <tarnwick/utf8.hpp>

#include <utf8proc.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace tarnwick::tokenizer::normalizers {

namespace {

// Decodes standard base64, appending a byte whenever eight bits have gathered and dropping any
// final remainder under eight bits. For example, four characters carry 24 bits (three bytes),
// while three characters and one '=' carry 18 bits (two bytes). Only the low count+8 bits of bits
// are ever read, so bits shifted off its top don't matter.
std::optional<std::string> decode_base64(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (const char ch : text) {
        if (ch == '=') {
            ++padding;
            continue;
        }
        // A character after any '=' fails, so padding may only close the text; more than two '='
        // also fail below.
        if (padding > 0) return std::nullopt;
        const auto value = alphabet.find(ch);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

class Precompiled final : public Normalizer {
public:
    Precompiled(std::vector<std::uint32_t> units, std::string replacements)
        : units_(std::move(units)), replacements_(std::move(replacements)) {}

    Result<void> normalize(std::string& text) const override {
        std::string out;
        out.reserve(text.size());
        bool modified = false;
        // The text is cut into grapheme clusters. Each cluster is replaced whole if it is under
        // six bytes and has an entry; otherwise it is handled code point by code point.
        for (std::size_t begin = 0; begin < text.size();) {
            const std::size_t end = grapheme_end(text, begin);
            const std::string_view grapheme = std::string_view(text).substr(begin, end - begin);
            begin = end;
            // A replacement may be longer than its source, each one at most the whole blob.
            TARNWICK_TRY_VOID(check_text_size(out.size(), "normalizer"));
            if (grapheme.size() < 6) {
                if (const auto replacement = transform(grapheme)) {
                    out += *replacement;
                    modified = true;
                    continue;
                }
            }
            for (std::size_t i = 0; i < grapheme.size();) {
                const std::size_t at = i;
                // The step comes from the lead byte alone, so the grapheme is taken to be
                // well-formed UTF-8.
                i += utf8_sequence_length(static_cast<unsigned char>(grapheme[i]));
                const std::string_view part = grapheme.substr(at, i - at);
                if (const auto replacement = transform(part)) {
                    out += *replacement;
                    modified = true;
                } else {
                    out += part;
                }
            }
        }
        TARNWICK_TRY_VOID(check_text_size(out.size(), "normalizer"));
        // When nothing was replaced, out equals text and is dropped.
        if (modified) text.swap(out);
        return {};
    }

private:
    // Returns where the grapheme cluster starting at begin ends. It steps one code point at a time
    // until utf8proc_grapheme_break_stateful reports a break, with state carrying context across
    // pairs. The first code point is always taken, so begin must lie inside the text, and
    // normalize always advances.
    static std::size_t grapheme_end(std::string_view text, std::size_t begin) {
        utf8proc_int32_t state = 0;
        std::size_t i = begin;
        char32_t previous = next_code_point(text, i);
        while (i < text.size()) {
            std::size_t next = i;
            const char32_t c = next_code_point(text, next);
            if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                 static_cast<utf8proc_int32_t>(c), &state))
                break;
            previous = c;
            i = next;
        }
        return i;
    }

    // The replacement of the shortest source string that starts `chunk`.
    std::optional<std::string_view> transform(std::string_view chunk) const {
        // A unit's offset is its bits from 10 up, shifted left by 8 more when bit 9 is set. For
        // example, 0x800 gives 2, while 0xA00 gives 2 << 8 = 512.
        const auto offset = [](std::uint32_t unit) -> std::size_t { return (unit >> 10) << ((unit & (1u << 9)) >> 6); };
        if (units_.empty()) return std::nullopt;
        std::size_t node = offset(units_[0]);
        for (const char ch : chunk) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == 0) break;
            node ^= c;
            if (node >= units_.size()) return std::nullopt;
            const std::uint32_t unit = units_[node];
            // The unit matches only if its low byte is c and bit 31 is clear.
            if ((unit & ((1u << 31) | 0xFF)) != c) return std::nullopt;
            node ^= offset(unit);
            if (node >= units_.size()) return std::nullopt;
            // Bit 8 marks a node with a value. The value is held in the unit that the offset leads
            // to, and its low 31 bits index replacements_.
            if ((unit >> 8) & 1) {
                const std::size_t index = units_[node] & ((1u << 31) - 1);
                if (index >= replacements_.size()) return std::nullopt;
                // The replacement runs to the next NUL, or to the end of the string if none
                // follows.
                const std::size_t stop = replacements_.find('\0', index);
                return std::string_view(replacements_).substr(index, stop == std::string::npos ? stop : stop - index);
            }
        }
        return std::nullopt;
    }

    std::vector<std::uint32_t> units_;
    std::string replacements_;
};

}  // namespace

// The blob holds the trie size in bytes as a 4-byte little-endian number, then the trie as 4-byte
// little-endian units, then the replacements. For example, bytes 08 00 00 00 give two units, and
// the replacements start at byte 12. An empty blob yields a normalizer that never matches.
Result<NormalizerPtr> make_precompiled(const JsonFields& fields) {
    TARNWICK_TRY(const Json* charsmap, fields.required("precompiled_charsmap"));
    if (!charsmap->is_string()) return fields.invalid("precompiled_charsmap", "a base64 string");
    const auto blob = decode_base64(charsmap->get<std::string>());
    if (!blob) return fields.invalid("precompiled_charsmap", "valid base64");
    if (blob->empty()) return NormalizerPtr(new Precompiled({}, {}));
    if (blob->size() < 4) return fields.error("`precompiled_charsmap` is truncated");
    std::uint32_t trie_size = 0;
    for (std::size_t k = 4; k-- > 0;) trie_size = (trie_size << 8) | static_cast<unsigned char>((*blob)[k]);
    if (trie_size % 4 != 0 || blob->size() - 4 < trie_size) return fields.error("`precompiled_charsmap` is truncated");
    std::vector<std::uint32_t> units(trie_size / 4);
    for (std::size_t u = 0; u < units.size(); ++u) {
        std::uint32_t value = 0;
        for (std::size_t k = 4; k-- > 0;) value = (value << 8) | static_cast<unsigned char>((*blob)[4 + 4 * u + k]);
        units[u] = value;
    }
    std::string replacements = blob->substr(4 + trie_size);
    // Replacements are pasted into the text as they are, so they must be UTF-8 as well.
    if (first_invalid_utf8(replacements) != std::string::npos)
        return fields.error("`precompiled_charsmap` holds replacements that are not UTF-8");
    return NormalizerPtr(new Precompiled(std::move(units), std::move(replacements)));
}

}  // namespace tarnwick::tokenizer::normalizers
