#include "byte_level_alphabet.hpp"
#include "decoders/kinds.hpp"

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::decoders {

namespace {

// Maps each token back to its bytes (a token with a character outside the alphabet keeps its
// own UTF-8) and reads all of them as one text, invalid sequences becoming U+FFFD.
class ByteLevel final : public Decoder {
public:
    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        const auto& alphabet = ByteLevelAlphabet::get();
        std::string bytes;
        for (const std::string& token : tokens) {
            const std::size_t mark = bytes.size();
            for (std::size_t i = 0; i < token.size();) {
                const int byte = alphabet.byte_of(next_code_point(token, i));
                if (byte < 0) {
                    bytes.resize(mark);
                    bytes += token;
                    break;
                }
                bytes.push_back(static_cast<char>(byte));
            }
        }
        std::string text;
        text.reserve(bytes.size());
        append_lossy_utf8(text, bytes);
        tokens.assign(1, std::move(text));
        return {};
    }
};

}  // namespace

Result<DecoderPtr> make_byte_level(const JsonFields& fields) {
    TARNWICK_TRY_VOID(fields.boolean_or("add_prefix_space", true));
    TARNWICK_TRY_VOID(fields.boolean_or("trim_offsets", true));
    TARNWICK_TRY_VOID(fields.boolean_or("use_regex", true));
    return DecoderPtr(new ByteLevel());
}

}  // namespace tarnwick::tokenizer::decoders
