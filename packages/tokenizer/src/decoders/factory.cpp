/*
 * Maps each decoder "type" name to its factory and hands the table to make_stage together with the
 * JSON object. make_sequence calls back into make_decoder for its nested decoders, so a "Sequence"
 * can hold any of these kinds, including another Sequence.
 */
#include "decoders/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer {

Result<DecoderPtr> make_decoder(const Json& object) {
    static constexpr StageKind<Decoder> kinds[] = {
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
    return make_stage<Decoder>(object, "decoder", kinds);
}

}  // namespace tarnwick::tokenizer
