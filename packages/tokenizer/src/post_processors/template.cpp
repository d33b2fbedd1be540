/*
 * Builds the TemplateProcessing post-processor from JSON. read_template turns the "single" and
 * "pair" arrays into pieces. make_template reads the special token ids, checks that every named
 * special token is defined and that single holds no $B. process then splices the ids and the
 * special ids in template order. The pair template is read and checked, but only single is kept.
 */
#include "post_processors/kinds.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <variant>

namespace tarnwick::tokenizer::post_processors {

namespace {

// second is true for $B and false for $A.
struct SequencePiece {
    bool second = false;
};
// name is a key into specials_.
struct SpecialPiece {
    std::string name;
};
using TemplatePiece = std::variant<SequencePiece, SpecialPiece>;

// A template such as "[CLS] $A [SEP]": the sequence and named special tokens in order.
class TemplateProcessing final : public PostProcessor {
public:
    TemplateProcessing(std::vector<TemplatePiece> single, std::map<std::string, std::vector<std::uint32_t>> specials)
        : single_(std::move(single)), specials_(std::move(specials)) {}

    void process(std::vector<std::uint32_t>& ids, bool add_special_tokens) const override {
        if (!add_special_tokens) return;
        std::vector<std::uint32_t> out;
        for (const auto& piece : single_) {
            if (std::holds_alternative<SequencePiece>(piece)) {
                // Each sequence piece copies all the ids, so a template holding $A twice repeats
                // the sequence.
                out.insert(out.end(), ids.begin(), ids.end());
            } else {
                // at finds every name here, because make_template rejected templates that name an
                // undefined token.
                const auto& special = specials_.at(std::get<SpecialPiece>(piece).name);
                out.insert(out.end(), special.begin(), special.end());
            }
        }
        // out replaces the ids entirely, so an empty single template, as when "single" is absent,
        // leaves no ids at all.
        ids.swap(out);
    }

private:
    std::vector<TemplatePiece> single_;
    std::map<std::string, std::vector<std::uint32_t>> specials_;
};

// A missing key gives an empty template. Each item must be an object with one member, Sequence or
// SpecialToken, whose body has a string id. Sequence ids must be A or B. Any SpecialToken id is
// accepted here and checked against special_tokens later.
Result<std::vector<TemplatePiece>> read_template(const JsonFields& fields, std::string_view key) {
    std::vector<TemplatePiece> pieces;
    const Json* value = fields.find(key);
    if (!value) return pieces;
    if (!value->is_array()) return fields.invalid(key, "an array of pieces");
    for (const Json& item : *value) {
        const auto expected = R"({"Sequence": {"id": "A"}} or {"SpecialToken": {"id": name}})";
        if (!item.is_object() || item.size() != 1) return fields.invalid(key, expected);
        const auto member = item.begin();
        const Json& body = member.value();
        if (!body.is_object() || !body.contains("id") || !body["id"].is_string()) return fields.invalid(key, expected);
        const std::string id = body["id"].get<std::string>();
        if (member.key() == "Sequence") {
            if (id != "A" && id != "B") return fields.error(fmt::format("field `{}`: unknown sequence `{}`", key, id));
            pieces.emplace_back(SequencePiece{id == "B"});
        } else if (member.key() == "SpecialToken") {
            pieces.emplace_back(SpecialPiece{id});
        } else {
            return fields.invalid(key, expected);
        }
    }
    return pieces;
}

}  // namespace

Result<PostProcessorPtr> make_template(const JsonFields& fields) {
    TARNWICK_TRY(std::vector<TemplatePiece> single, read_template(fields, "single"));
    TARNWICK_TRY(const std::vector<TemplatePiece> pair, read_template(fields, "pair"));

    std::map<std::string, std::vector<std::uint32_t>> specials;
    if (const Json* tokens = fields.find("special_tokens")) {
        if (!tokens->is_object()) return fields.invalid("special_tokens", "an object");
        // Only the ids array of each entry is read; its other members are not checked.
        for (const auto& [name, token] : tokens->items()) {
            if (!token.is_object() || !token.contains("ids") || !token["ids"].is_array())
                return fields.invalid("special_tokens", "an object of {\"id\", \"ids\", \"tokens\"} entries");
            std::vector<std::uint32_t> ids;
            for (const Json& id : token["ids"]) {
                // Ids are range-checked before the narrowing get, so 4294967296 fails while
                // 4294967295 is kept.
                if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX)
                    return fields.invalid("special_tokens", "entries whose ids are unsigned 32-bit integers");
                ids.push_back(id.get<std::uint32_t>());
            }
            specials.emplace(name, std::move(ids));
        }
    }
    // as_const gives both pointers the same const type, so std::array can deduce one element type.
    for (const std::vector<TemplatePiece>* pieces : std::array{&std::as_const(single), &pair}) {
        for (const auto& piece : *pieces) {
            if (const auto* special = std::get_if<SpecialPiece>(&piece); special && !specials.count(special->name))
                return fields.error(fmt::format("missing special token `{}` in `special_tokens`", special->name));
        }
    }
    // process fills in only one sequence, so single may hold $A but not $B.
    for (const auto& piece : single) {
        if (const auto* sequence = std::get_if<SequencePiece>(&piece); sequence && sequence->second)
            return fields.error("the `single` template may only hold $A");
    }
    return PostProcessorPtr(new TemplateProcessing(std::move(single), std::move(specials)));
}

}  // namespace tarnwick::tokenizer::post_processors
