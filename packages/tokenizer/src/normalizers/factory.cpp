/*
 * Builds a normalizer from its JSON object by passing make_stage a fixed table that maps each
 * "type" name to the factory that reads that kind's fields. The "Sequence" entry builds its
 * children through make_normalizer again, so one object can nest others.
 */
#include "normalizers/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer {

Result<NormalizerPtr> make_normalizer(const Json& object) {
    static constexpr StageKind<Normalizer> kinds[] = {
        {"NFC", normalizers::make_nfc},
        {"NFD", normalizers::make_nfd},
        {"NFKC", normalizers::make_nfkc},
        {"NFKD", normalizers::make_nfkd},
        {"Lowercase", normalizers::make_lowercase},
        {"Strip", normalizers::make_strip},
        {"StripAccents", normalizers::make_strip_accents},
        {"Replace", normalizers::make_replace},
        {"Prepend", normalizers::make_prepend},
        {"BertNormalizer", normalizers::make_bert},
        {"Precompiled", normalizers::make_precompiled},
        {"Sequence", normalizers::make_sequence},
    };
    return make_stage<Normalizer>(object, "normalizer", kinds);
}

}  // namespace tarnwick::tokenizer
