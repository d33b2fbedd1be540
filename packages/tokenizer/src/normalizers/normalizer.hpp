#pragma once
// The first stage: rewrites the text (Unicode forms, case, accents, replacements).

#include "json_fields.hpp"

#include <tarnwick/error.hpp>

#include <memory>
#include <string>

namespace tarnwick::tokenizer {

class Normalizer {
public:
    virtual ~Normalizer() = default;
    virtual Result<void> normalize(std::string& text) const = 0;
};

using NormalizerPtr = std::unique_ptr<const Normalizer>;

// Builds a normalizer from its JSON object, dispatching on "type".
Result<NormalizerPtr> make_normalizer(const Json& object);

}  // namespace tarnwick::tokenizer
