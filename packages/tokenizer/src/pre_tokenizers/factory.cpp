#include "pre_tokenizers/kinds.hpp"

#include <fmt/format.h>

#include <string_view>

namespace tarnwick::tokenizer {

Result<PreTokenizerPtr> make_pre_tokenizer(const Json& object) {
    using Factory = Result<PreTokenizerPtr> (*)(const JsonFields&);
    struct Kind {
        std::string_view type;
        Factory make;
    };
    static constexpr Kind kinds[] = {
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
    TARNWICK_TRY(const std::string type, component_type(object, "pre-tokenizer"));
    for (const Kind& kind : kinds)
        if (kind.type == type) return kind.make(JsonFields(object, fmt::format("pre-tokenizer `{}`", type)));
    return Error(fmt::format("unknown pre-tokenizer type `{}`", type));
}

}  // namespace tarnwick::tokenizer
