/*
 * Declares the twelve factories that make_normalizer's table points to. Each one returns an owned
 * normalizer or an error. Several kinds take no fields and ignore the object they are given, while
 * Sequence builds its children through make_normalizer again.
 */
#pragma once
// One factory per normalizer kind; each reads the fields of its JSON object.

#include "normalizers/normalizer.hpp"

namespace tarnwick::tokenizer::normalizers {

Result<NormalizerPtr> make_nfc(const JsonFields& fields);
Result<NormalizerPtr> make_nfd(const JsonFields& fields);
Result<NormalizerPtr> make_nfkc(const JsonFields& fields);
Result<NormalizerPtr> make_nfkd(const JsonFields& fields);
Result<NormalizerPtr> make_lowercase(const JsonFields& fields);
Result<NormalizerPtr> make_strip(const JsonFields& fields);
Result<NormalizerPtr> make_strip_accents(const JsonFields& fields);
Result<NormalizerPtr> make_replace(const JsonFields& fields);
Result<NormalizerPtr> make_prepend(const JsonFields& fields);
Result<NormalizerPtr> make_bert(const JsonFields& fields);
Result<NormalizerPtr> make_precompiled(const JsonFields& fields);
Result<NormalizerPtr> make_sequence(const JsonFields& fields);

}  // namespace tarnwick::tokenizer::normalizers
