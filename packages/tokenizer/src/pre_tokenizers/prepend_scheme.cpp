/*
 * Resolves the Metaspace prepend scheme. An explicit "prepend_scheme" name is used, with always as
 * the default, except that "add_prefix_space": false forces never.
 */
#include "pre_tokenizers/prepend_scheme.hpp"

namespace tarnwick::tokenizer::pre_tokenizers {

Result<PrependScheme> read_prepend_scheme(const JsonFields& fields) {
    TARNWICK_TRY(const auto add_prefix_space, fields.optional_boolean("add_prefix_space"));
    TARNWICK_TRY(const auto name, fields.optional_string("prepend_scheme"));
    std::optional<PrependScheme> scheme;
    if (name) {
        if (*name == "always") scheme = PrependScheme::always;
        else if (*name == "first") scheme = PrependScheme::first;
        else if (*name == "never") scheme = PrependScheme::never;
        else return fields.invalid("prepend_scheme", "one of always, first, never");
    }
    // The optional equals false only when the key is present and false. True or absent leaves the
    // scheme alone, and false beside "never" is accepted.
    if (add_prefix_space == false) {
        if (scheme && *scheme != PrependScheme::never)
            return fields.error("`add_prefix_space` false contradicts `prepend_scheme`");
        return PrependScheme::never;
    }
    return scheme.value_or(PrependScheme::always);
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
