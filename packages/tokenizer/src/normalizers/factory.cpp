#include "normalizers/kinds.hpp"

#include <fmt/format.h>

#include <string_view>

namespace tarnwick::tokenizer {

Result<NormalizerPtr> make_normalizer(const Json& object) {
    using Factory = Result<NormalizerPtr> (*)(const JsonFields&);
    struct Kind {
        std::string_view type;
        Factory make;
    };
    static constexpr Kind kinds[] = {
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
    TARNWICK_TRY(const std::string type, component_type(object, "normalizer"));
    for (const Kind& kind : kinds)
        if (kind.type == type) return kind.make(JsonFields(object, fmt::format("normalizer `{}`", type)));
    return Error(fmt::format("unknown normalizer type `{}`", type));
}

}  // namespace tarnwick::tokenizer
