/*
 * Maps each of a text config's hidden layers to a LayerKind by its type name. layer_kinds refuses
 * any type other than full or linear attention, while check_layer_layout lets unknown types pass
 * and keeps only the verdict. Both run walk_layers, which also fails when layer_types has fewer
 * entries than num_hidden_layers, or when a full-attention layer has neither head_dim nor
 * attention heads.
 */
#include <tarnwick_core/model/layers.hpp>

#include <tarnwick/quote.hpp>

#include <fmt/format.h>

namespace tarnwick_core::model {
namespace {

enum class UnknownTypes { refuse, pass };

// Layers in order, the first refusal winning; a passed unknown type adds no kind.
tarnwick::Result<std::vector<LayerKind>> walk_layers(const config::TextConfig& text, UnknownTypes unknown) {
    std::vector<LayerKind> kinds;
    // Only the first num_hidden_layers types are walked, so a longer list is accepted and its
    // extra entries go unchecked.
    if (text.num_hidden_layers > text.layer_types.size()) {
        return tarnwick::Error(fmt::format("layer_types lists {} layer types but num_hidden_layers is {}",
                                           text.layer_types.size(), text.num_hidden_layers));
    }
    kinds.reserve(text.num_hidden_layers);
    for (std::uint64_t i = 0; i < text.num_hidden_layers; ++i) {
        const std::string_view type = text.layer_type(i);
        if (type == "full_attention") {
            if (!text.head_dim && text.num_attention_heads == 0) {
                return tarnwick::Error(
                    fmt::format("Layer {} uses full attention, but head_dim is absent and "
                                "num_attention_heads is 0",
                                i));
            }
            kinds.push_back(LayerKind::full_attention);
        } else if (type == "linear_attention") {
            kinds.push_back(LayerKind::linear_attention);
        } else if (unknown == UnknownTypes::refuse) {
            return tarnwick::Error(
                fmt::format("Unsupported layer type {} for layer {}: expected \"full_attention\" or "
                            "\"linear_attention\"",
                            tarnwick::debug_quote(type), i));
        }
    }
    return kinds;
}

}  // namespace

tarnwick::Result<std::vector<LayerKind>> layer_kinds(const config::TextConfig& text) {
    return walk_layers(text, UnknownTypes::refuse);
}

tarnwick::Result<void> check_layer_layout(const config::TextConfig& text) {
    auto walked = walk_layers(text, UnknownTypes::pass);
    // The kinds are discarded; only a failure is passed on.
    if (!walked) return std::move(walked).error();
    return {};
}

}  // namespace tarnwick_core::model
