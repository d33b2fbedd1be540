#pragma once
// The model directory's config.json: decoder and optional vision encoder settings.

#include <tarnwick/error.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::config {

struct TextConfig {
    std::uint64_t num_hidden_layers = 0;
    std::uint64_t num_key_value_heads = 0;
    std::uint64_t hidden_size = 0;
    std::uint64_t vocab_size = 0;
    std::optional<nlohmann::json> eos_token_id;
    std::uint64_t num_attention_heads = 0;
    std::vector<std::string> layer_types;
    std::uint64_t linear_num_key_heads = 0;
    std::uint64_t linear_key_head_dim = 0;
    std::uint64_t linear_num_value_heads = 0;
    std::uint64_t linear_value_head_dim = 0;
    std::uint64_t linear_conv_kernel_dim = 0;
    std::optional<std::uint64_t> head_dim;

    // The type of decoder layer `index`; callers ask only below num_hidden_layers.
    std::string_view layer_type(std::uint64_t index) const { return layer_types[index]; }
    // head_dim when given, else hidden_size / num_attention_heads.
    std::uint64_t effective_head_dim() const { return head_dim ? *head_dim : hidden_size / num_attention_heads; }
};

struct VisionConfig {
    std::uint64_t depth = 0;
    std::uint64_t hidden_size = 0;
    std::uint64_t patch_size = 0;
    std::uint64_t temporal_patch_size = 0;
    std::uint64_t num_heads = 0;
    std::uint64_t spatial_merge_size = 0;
};

struct QwenConfig {
    std::string model_type;
    TextConfig text_config;
    std::optional<VisionConfig> vision_config;
    std::optional<std::uint32_t> image_token_id;
    std::optional<std::uint32_t> vision_start_token_id;
    std::optional<std::uint32_t> vision_end_token_id;

    // Reads config.json as a stream; I/O and JSON errors come back unchanged.
    static tarnwick::Result<QwenConfig> from_file(const std::filesystem::path& path);
};

}  // namespace tarnwick_core::config
