/*
 * Each factory returns an owned pre-tokenizer, or an error when a field it reads is invalid;
 * factory.cpp pairs each of them with its type name.
 */
#pragma once
// One factory per pre-tokenizer kind; each reads the fields of its JSON object.

#include "pre_tokenizers/pre_tokenizer.hpp"

namespace tarnwick::tokenizer::pre_tokenizers {

Result<PreTokenizerPtr> make_byte_level(const JsonFields& fields);
Result<PreTokenizerPtr> make_split(const JsonFields& fields);
Result<PreTokenizerPtr> make_metaspace(const JsonFields& fields);
// This one, make_whitespace_split, make_bert and make_unicode_scripts read no fields at all.
Result<PreTokenizerPtr> make_whitespace(const JsonFields& fields);
Result<PreTokenizerPtr> make_whitespace_split(const JsonFields& fields);
Result<PreTokenizerPtr> make_punctuation(const JsonFields& fields);
Result<PreTokenizerPtr> make_digits(const JsonFields& fields);
Result<PreTokenizerPtr> make_bert(const JsonFields& fields);
Result<PreTokenizerPtr> make_char_delimiter_split(const JsonFields& fields);
Result<PreTokenizerPtr> make_unicode_scripts(const JsonFields& fields);
Result<PreTokenizerPtr> make_sequence(const JsonFields& fields);

}  // namespace tarnwick::tokenizer::pre_tokenizers
