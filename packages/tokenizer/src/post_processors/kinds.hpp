#pragma once
// One factory per post-processor kind; each reads the fields of its JSON object.

#include "post_processors/post_processor.hpp"

namespace tarnwick::tokenizer::post_processors {

Result<PostProcessorPtr> make_template(const JsonFields& fields);
Result<PostProcessorPtr> make_byte_level(const JsonFields& fields);
Result<PostProcessorPtr> make_bert(const JsonFields& fields);
Result<PostProcessorPtr> make_roberta(const JsonFields& fields);
Result<PostProcessorPtr> make_sequence(const JsonFields& fields);

}  // namespace tarnwick::tokenizer::post_processors
