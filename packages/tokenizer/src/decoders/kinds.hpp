#pragma once
// One factory per decoder kind; each reads the fields of its JSON object.

#include "decoders/decoder.hpp"

namespace tarnwick::tokenizer::decoders {

Result<DecoderPtr> make_byte_level(const JsonFields& fields);
Result<DecoderPtr> make_metaspace(const JsonFields& fields);
Result<DecoderPtr> make_word_piece(const JsonFields& fields);
Result<DecoderPtr> make_bpe(const JsonFields& fields);
Result<DecoderPtr> make_byte_fallback(const JsonFields& fields);
Result<DecoderPtr> make_fuse(const JsonFields& fields);
Result<DecoderPtr> make_strip(const JsonFields& fields);
Result<DecoderPtr> make_replace(const JsonFields& fields);
Result<DecoderPtr> make_ctc(const JsonFields& fields);
Result<DecoderPtr> make_sequence(const JsonFields& fields);

// The clean-up of spaces before punctuation and contractions that WordPiece and CTC share.
void clean_up_tokenization(std::string& text);

}  // namespace tarnwick::tokenizer::decoders
