/*
 * Locates the synthetic model variants generated into the build tree and rebuilds the sizes they
 * were given, so tests can make configurations that match the graphs. ScratchDir gives an empty
 * temporary model directory with an onnx folder. A test links the graphs it wants from a variant
 * with link_graph and may put something else in place of the rest. The directory is deleted with
 * the object.
 */
#pragma once
// The synthetic model directories the build writes, and scratch directories made from them.

#include <tarnwick_core/config.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace model_fixtures {

// TARNWICK_BINARY_DIR must be defined by the build; the tests use the variants "standard" and
// "no-vision".
inline std::filesystem::path model_dir(std::string_view variant) {
    return std::filesystem::path(TARNWICK_BINARY_DIR) / "test-models" / std::string(variant);
}

inline const std::vector<std::string>& small_layer_types() {
    static const std::vector<std::string> types{"linear_attention", "linear_attention", "full_attention",
                                                "linear_attention", "linear_attention", "full_attention"};
    return types;
}

// One flag per layer, true for full attention: {false, false, true, false, false, true}.
inline std::vector<bool> small_full_attention() {
    std::vector<bool> full;
    for (const auto& type : small_layer_types()) full.push_back(type == "full_attention");
    return full;
}

// The sizes make_test_model.py gives its small decoder.
inline tarnwick_core::config::QwenConfig small_config() {
    tarnwick_core::config::QwenConfig config;
    config.model_type = "qwen3_5";
    auto& t = config.text_config;
    t.num_hidden_layers = 6;
    t.num_key_value_heads = 2;
    t.hidden_size = 32;
    t.vocab_size = 151936;
    t.num_attention_heads = 4;
    t.layer_types = small_layer_types();
    t.linear_num_key_heads = 2;
    t.linear_key_head_dim = 8;
    t.linear_num_value_heads = 4;
    t.linear_value_head_dim = 8;
    t.linear_conv_kernel_dim = 4;
    t.head_dim = 8;
    config.vision_config = tarnwick_core::config::VisionConfig{2, 64, 16, 2, 2, 2};
    config.image_token_id = 151655;
    return config;
}

// A fresh directory under the system's temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-model-XXXXXX").string();
        // mkdtemp fills in the pattern's XXXXXX in place. The onnx folder is made so link_graph
        // has somewhere to put links.
        path_ = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(path_ / "onnx");
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The error_code overload keeps removal failures from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is refused so two objects never remove the same directory.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Links onnx/<file> to the same file of a generated model.
    void link_graph(std::string_view variant, std::string_view file) const {
        std::filesystem::create_symlink(model_dir(variant) / "onnx" / std::string(file),
                                        path_ / "onnx" / std::string(file));
    }

private:
    std::filesystem::path path_;
};

}  // namespace model_fixtures
