#include "post_processors/kinds.hpp"

#include <fmt/format.h>

#include <string_view>

namespace tarnwick::tokenizer {

Result<PostProcessorPtr> make_post_processor(const Json& object) {
    using Factory = Result<PostProcessorPtr> (*)(const JsonFields&);
    struct Kind {
        std::string_view type;
        Factory make;
    };
    static constexpr Kind kinds[] = {
        {"TemplateProcessing", post_processors::make_template},
        {"ByteLevel", post_processors::make_byte_level},
        {"BertProcessing", post_processors::make_bert},
        {"RobertaProcessing", post_processors::make_roberta},
        {"Sequence", post_processors::make_sequence},
    };
    TARNWICK_TRY(const std::string type, component_type(object, "post-processor"));
    for (const Kind& kind : kinds)
        if (kind.type == type) return kind.make(JsonFields(object, fmt::format("post-processor `{}`", type)));
    return Error(fmt::format("unknown post-processor type `{}`", type));
}

}  // namespace tarnwick::tokenizer
