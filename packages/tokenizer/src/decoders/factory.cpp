#include "decoders/kinds.hpp"

#include <fmt/format.h>

#include <string_view>

namespace tarnwick::tokenizer {

Result<DecoderPtr> make_decoder(const Json& object) {
    using Factory = Result<DecoderPtr> (*)(const JsonFields&);
    struct Kind {
        std::string_view type;
        Factory make;
    };
    static constexpr Kind kinds[] = {
        {"ByteLevel", decoders::make_byte_level},
        {"Metaspace", decoders::make_metaspace},
        {"WordPiece", decoders::make_word_piece},
        {"BPEDecoder", decoders::make_bpe},
        {"ByteFallback", decoders::make_byte_fallback},
        {"Fuse", decoders::make_fuse},
        {"Strip", decoders::make_strip},
        {"Replace", decoders::make_replace},
        {"CTC", decoders::make_ctc},
        {"Sequence", decoders::make_sequence},
    };
    TARNWICK_TRY(const std::string type, component_type(object, "decoder"));
    for (const Kind& kind : kinds)
        if (kind.type == type) return kind.make(JsonFields(object, fmt::format("decoder `{}`", type)));
    return Error(fmt::format("unknown decoder type `{}`", type));
}

}  // namespace tarnwick::tokenizer
