/*
 * Builds the Fuse decoder, which concatenates the token texts in order and leaves the list holding
 * only that one string.
 */
#include "decoders/kinds.hpp"

namespace tarnwick::tokenizer::decoders {

namespace {

class Fuse final : public Decoder {
public:
    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        std::string joined;
        for (const std::string& token : tokens) joined += token;
        // assign(1, ...) also turns an empty list into one empty token.
        tokens.assign(1, std::move(joined));
        return {};
    }
};

}  // namespace

Result<DecoderPtr> make_fuse(const JsonFields&) { return DecoderPtr(new Fuse()); }

}  // namespace tarnwick::tokenizer::decoders
