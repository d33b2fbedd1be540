/*
 * Loads a model's JSON configuration into QwenConfig and refuses layer layouts the engine cannot
 * run. The Record specializations give the JSON reader each struct's name and the pairs of JSON
 * key and member it fills. text_config and vision_config are read through their own records.
 * from_file opens the file, parses it as one document, and only then runs the layer-layout check.
 */
#include <tarnwick_core/config.hpp>
#include <tarnwick_core/model/layers.hpp>

#include <tarnwick/json/input_stream.hpp>
#include <tarnwick/json/record.hpp>

#include <tuple>
#include <variant>

namespace tarnwick::json {

using tarnwick_core::config::QwenConfig;
using tarnwick_core::config::TextConfig;
using tarnwick_core::config::VisionConfig;

// Text model keys. layer_types decides each layer's kind; the linear_* sizes shape the convolution
// and state caches of layers that are not full attention.
template <>
struct Record<TextConfig> {
    static constexpr std::string_view name = "TextConfig";
    static constexpr auto fields = std::tuple(
        field("num_hidden_layers", &TextConfig::num_hidden_layers),
        field("num_key_value_heads", &TextConfig::num_key_value_heads), field("hidden_size", &TextConfig::hidden_size),
        field("vocab_size", &TextConfig::vocab_size), field("eos_token_id", &TextConfig::eos_token_id),
        field("num_attention_heads", &TextConfig::num_attention_heads), field("layer_types", &TextConfig::layer_types),
        field("linear_num_key_heads", &TextConfig::linear_num_key_heads),
        field("linear_key_head_dim", &TextConfig::linear_key_head_dim),
        field("linear_num_value_heads", &TextConfig::linear_num_value_heads),
        field("linear_value_head_dim", &TextConfig::linear_value_head_dim),
        field("linear_conv_kernel_dim", &TextConfig::linear_conv_kernel_dim), field("head_dim", &TextConfig::head_dim));
};

template <>
struct Record<VisionConfig> {
    static constexpr std::string_view name = "VisionConfig";
    static constexpr auto fields = std::tuple(
        field("depth", &VisionConfig::depth), field("hidden_size", &VisionConfig::hidden_size),
        field("patch_size", &VisionConfig::patch_size),
        field("temporal_patch_size", &VisionConfig::temporal_patch_size), field("num_heads", &VisionConfig::num_heads),
        field("spatial_merge_size", &VisionConfig::spatial_merge_size));
};

// Top level: the nested text and vision sections plus the image-related token ids.
template <>
struct Record<QwenConfig> {
    static constexpr std::string_view name = "QwenConfig";
    static constexpr auto fields = std::tuple(
        field("model_type", &QwenConfig::model_type), field("text_config", &QwenConfig::text_config),
        field("vision_config", &QwenConfig::vision_config), field("image_token_id", &QwenConfig::image_token_id),
        field("vision_start_token_id", &QwenConfig::vision_start_token_id),
        field("vision_end_token_id", &QwenConfig::vision_end_token_id));
};

}  // namespace tarnwick::json

namespace tarnwick_core::config {
namespace {

// The engine walks layers 0..num_hidden_layers-1 and sizes full-attention caches from the head
// dimension; a configuration that would leave either undefined is refused at load, by the
// engine's own rule.
tarnwick::Result<QwenConfig> checked(QwenConfig config) {
    TARNWICK_TRY_VOID(model::check_layer_layout(config.text_config));
    return config;
}

}  // namespace

tarnwick::Result<QwenConfig> QwenConfig::from_file(const std::filesystem::path& path) {
    auto opened = tarnwick::json::FileInputStream::open(path);
    // open yields either an error text or an open stream, and the text is passed on as the error
    // unchanged.
    if (auto* text = std::get_if<std::string>(&opened)) return tarnwick::Error(std::move(*text));
    auto& stream = std::get<tarnwick::json::FileInputStream>(opened);
    tarnwick::json::Reader reader(stream);
    auto parsed = tarnwick::json::read_document<QwenConfig>(reader);
    // Parse errors are flattened to their text.
    if (!parsed) return tarnwick::Error(parsed.error().to_string());
    // The layout check runs only on a config that parsed completely.
    return checked(std::move(parsed).value());
}

}  // namespace tarnwick_core::config
