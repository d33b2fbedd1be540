/*
 * Decoder that gathers runs of "<0xAB>"-style byte tokens back into text, passing every other
 * token through unchanged.
 */
#include "decoders/kinds.hpp"

#include <tarnwick/utf8.hpp>

#include <optional>

namespace tarnwick::tokenizer::decoders {

namespace {

// "<0xAB>" gives the byte 0xAB.
std::optional<unsigned char> byte_token(std::string_view token) {
    // Only exactly six characters qualify, so "<0x7>" is not a byte token.
    if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') return std::nullopt;
    std::string_view digits = token.substr(3, 2);
    // A '+' in the first digit position is accepted and leaves one digit: "<0x+7>" gives byte 7.
    if (digits.front() == '+') digits.remove_prefix(1);
    unsigned value = 0;
    for (const char ch : digits) {
        const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                   : -1;
        // Any non-hex digit makes the token an ordinary token.
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<unsigned char>(value);
}

// Runs of byte tokens become the text they spell, or one U+FFFD per byte when that is not UTF-8.
class ByteFallback final : public Decoder {
public:
    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        std::vector<std::string> out;
        out.reserve(tokens.size());
        std::string bytes;
        // The whole run is checked as one text. If any part is invalid, every byte becomes its own
        // U+FFFD, so a three-byte run with one bad byte gives three replacements.
        const auto flush = [&] {
            if (bytes.empty()) return;
            if (first_invalid_utf8(bytes) == std::string::npos) {
                out.push_back(bytes);
            } else {
                for (std::size_t k = 0; k < bytes.size(); ++k) out.emplace_back("\xEF\xBF\xBD");
            }
            bytes.clear();
        };
        for (std::string& token : tokens) {
            if (const auto byte = byte_token(token)) {
                bytes.push_back(static_cast<char>(*byte));
                continue;
            }
            // A non-byte token ends the run, so bytes on either side of it are never joined.
            flush();
            out.push_back(std::move(token));
        }
        // Flushes a run that reaches the last token.
        flush();
        tokens.swap(out);
        return {};
    }
};

}  // namespace

Result<DecoderPtr> make_byte_fallback(const JsonFields&) { return DecoderPtr(new ByteFallback()); }

}  // namespace tarnwick::tokenizer::decoders
