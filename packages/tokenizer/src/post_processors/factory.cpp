/*
 * Builds a post-processor from its JSON object by passing make_stage a table that maps each "type"
 * name to its factory. The "Sequence" entry builds its children through make_post_processor again.
 */
#include "post_processors/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer {

Result<PostProcessorPtr> make_post_processor(const Json& object) {
    static constexpr StageKind<PostProcessor> kinds[] = {
        {"TemplateProcessing", post_processors::make_template}, {"ByteLevel", post_processors::make_byte_level},
        {"BertProcessing", post_processors::make_bert},         {"RobertaProcessing", post_processors::make_roberta},
        {"Sequence", post_processors::make_sequence},
    };
    return make_stage<PostProcessor>(object, "post-processor", kinds);
}

}  // namespace tarnwick::tokenizer
