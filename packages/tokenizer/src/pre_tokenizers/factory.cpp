/*
 * Builds a pre-tokenizer from its JSON object by giving make_stage a table of eleven type names,
 * each paired with the factory for that kind. The Sequence factory calls make_pre_tokenizer for
 * each of its steps, so nested pre-tokenizers go through this same table.
 */
#include "pre_tokenizers/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer {

Result<PreTokenizerPtr> make_pre_tokenizer(const Json& object) {
    static constexpr StageKind<PreTokenizer> kinds[] = {
        {"ByteLevel", pre_tokenizers::make_byte_level},
        {"Split", pre_tokenizers::make_split},
        {"Metaspace", pre_tokenizers::make_metaspace},
        {"Whitespace", pre_tokenizers::make_whitespace},
        {"WhitespaceSplit", pre_tokenizers::make_whitespace_split},
        {"Punctuation", pre_tokenizers::make_punctuation},
        {"Digits", pre_tokenizers::make_digits},
        {"BertPreTokenizer", pre_tokenizers::make_bert},
        {"CharDelimiterSplit", pre_tokenizers::make_char_delimiter_split},
        {"UnicodeScripts", pre_tokenizers::make_unicode_scripts},
        {"Sequence", pre_tokenizers::make_sequence},
    };
    return make_stage<PreTokenizer>(object, "pre-tokenizer", kinds);
}

}  // namespace tarnwick::tokenizer
