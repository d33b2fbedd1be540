#pragma once
// The decoder's layers as the cache and the step see them.

#include <tarnwick/error.hpp>
#include <tarnwick_core/config.hpp>

#include <vector>

namespace tarnwick_core::model {

enum class LayerKind { full_attention, linear_attention };

// The kind of every layer from 0 to num_hidden_layers - 1. Refuses a layer_types list that is too
// short, a type other than the two known ones, and a full-attention layer whose head size is
// undefined (no head_dim and num_attention_heads 0).
tarnwick::Result<std::vector<LayerKind>> layer_kinds(const config::TextConfig& text);

// The refusals of layer_kinds that a configuration meets when it is loaded: all but an unknown
// layer type, which loads and is refused by the cache and the step that meet it.
tarnwick::Result<void> check_layer_layout(const config::TextConfig& text);

}  // namespace tarnwick_core::model
