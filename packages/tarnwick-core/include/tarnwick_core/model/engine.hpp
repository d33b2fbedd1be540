#pragma once
// The model engine: the embedding, decoder and optional vision sessions of a model directory.

#include <tarnwick/error.hpp>
#include <tarnwick_core/config.hpp>
#include <tarnwick_core/model/decoder_binding.hpp>
#include <tarnwick_core/model/kv_cache.hpp>
#include <tarnwick_core/model/ort.hpp>
#include <tarnwick_core/model/session.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::image {
class DecodedImage;
}

namespace tarnwick_core::model {

// The vision encoder's output for one image.
struct EncodedImage {
    std::vector<float> embeddings;           // row-major copy of the first output
    std::vector<std::int64_t> shape;         // its dimensions
    std::array<std::int64_t, 3> grid_thw{};  // 1, patch rows, patch columns
};

// The first step of a generation whose prompt carries an image.
struct VisionPrefill {
    std::uint32_t next_token = 0;
    std::int64_t last_position = 0;  // decoding goes on at last_position + 1
};

class QwenEngine {
public:
    // Opens onnx/embed_tokens_q4.onnx (1 intra-op thread), onnx/decoder_model_merged_q4.onnx (4)
    // and, when anything is at its path, onnx/vision_encoder_fp16.onnx (4).
    static tarnwick::Result<QwenEngine> create(const std::filesystem::path& model_dir, config::QwenConfig config);

    // Two zero-filled tensors per layer; keys and values have a sequence axis of length 1.
    tarnwick::Result<KvCache> create_empty_kv_cache() const;

    // One decoder step over text tokens; returns the greedy next token. `positions` holds one
    // position per id; `mask_len` counts the cached tokens plus the new ones.
    tarnwick::Result<std::uint32_t> forward(std::vector<std::int64_t> input_ids, KvCache& cache,
                                            std::span<const std::int64_t> positions, std::size_t mask_len,
                                            bool first_step) const;

    // Runs the vision encoder on the image's patches.
    tarnwick::Result<EncodedImage> encode_image(const tarnwick::image::DecodedImage& image) const;

    // The prefill with an image: its embeddings replace the first placeholder token (the first of
    // `image_positions`), and every position gets temporal, height and width rows.
    tarnwick::Result<VisionPrefill> forward_with_vision(std::vector<std::int64_t> input_ids,
                                                        std::vector<float> image_embeds,
                                                        const std::array<std::int64_t, 3>& grid_thw,
                                                        std::vector<std::size_t> image_positions, KvCache& cache) const;

    const config::QwenConfig& config() const { return config_; }
    bool has_vision_encoder() const { return vision_session_.has_value(); }

private:
    struct Embeddings {
        std::vector<std::int64_t> shape;
        std::vector<float> data;
    };

    QwenEngine(Session embed, Session decoder, std::optional<Session> vision, config::QwenConfig config,
               ort::MemoryInfo memory);

    // What every step needs before it runs anything: a usable layer plan, a vocabulary that
    // fits token ids, and enough cache entries.
    tarnwick::Result<void> check_step(const KvCache& cache) const;
    tarnwick::Result<Embeddings> embed(std::vector<std::int64_t>& input_ids) const;
    tarnwick::Result<std::uint32_t> decode(Embeddings& embeddings, std::size_t mask_len,
                                           std::vector<std::int64_t>& position_rows, bool use_cache_branch,
                                           KvCache& cache) const;

    Session embed_session_;
    Session decoder_session_;
    std::optional<Session> vision_session_;
    config::QwenConfig config_;
    ort::MemoryInfo memory_;
    tarnwick::Result<DecoderBinding> binding_;
};

}  // namespace tarnwick_core::model
