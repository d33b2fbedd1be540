#pragma once
// The models other than BPE, built from their JSON objects.

#include "models/model.hpp"

namespace tarnwick::tokenizer::models {

Result<ModelPtr> make_word_piece(const JsonFields& fields, const VocabEntries* vocab);
Result<ModelPtr> make_word_level(const JsonFields& fields, const VocabEntries* vocab);
Result<ModelPtr> make_unigram(const JsonFields& fields);

}  // namespace tarnwick::tokenizer::models
