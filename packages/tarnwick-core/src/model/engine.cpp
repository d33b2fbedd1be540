/*
 * Runs the Qwen graphs: an embedding graph, a decoder with cached state and an optional vision
 * encoder. forward and forward_with_vision check the cache, embed the token ids and build position
 * rows, then hand off to decode. decode feeds the decoder in binding order, picks the next token
 * from the last logits and refills the cache. The cache is a flat list of two tensors per layer in
 * slot order: decode takes them from the front and appends the new ones at the back. A binding
 * failure at construction is only reported when a cache is made or a step is checked.
 */
#include <tarnwick_core/model/engine.hpp>

#include <tarnwick_core/model/greedy.hpp>
#include <tarnwick_core/model/multimodal.hpp>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace tarnwick_core::model {

namespace {

constexpr int embed_threads = 1;
constexpr int decoder_threads = 4;
constexpr int vision_threads = 4;

// Refuses sizes above the int64 maximum, since tensor shapes take signed dimensions.
tarnwick::Result<std::int64_t> dimension(std::uint64_t size, std::string_view what) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return tarnwick::Error(fmt::format("{} {} is too large for a tensor dimension", what, size));
    }
    return static_cast<std::int64_t>(size);
}

// c = value heads x value dim + 2 x key heads x key dim
tarnwick::Result<std::int64_t> conv_channels(const config::TextConfig& t) {
    std::uint64_t values = 0, keys = 0, channels = 0;
    // E.g. 32 value heads of 128 and 16 key heads of 128 give 4096 + 2 × 2048 = 8192; any overflow
    // along the way is refused.
    if (__builtin_mul_overflow(t.linear_num_value_heads, t.linear_value_head_dim, &values) ||
        __builtin_mul_overflow(t.linear_num_key_heads, t.linear_key_head_dim, &keys) ||
        __builtin_mul_overflow(keys, std::uint64_t{2}, &keys) || __builtin_add_overflow(values, keys, &channels)) {
        return tarnwick::Error("The linear-attention convolution width is too large");
    }
    return dimension(channels, "The linear-attention convolution width");
}

}  // namespace

// binding_ stays a Result, and its error surfaces through create_empty_kv_cache and check_step.
QwenEngine::QwenEngine(Session embed, Session decoder, std::optional<Session> vision, config::QwenConfig config,
                       ort::MemoryInfo memory)
    : embed_session_(std::move(embed)),
      decoder_session_(std::move(decoder)),
      vision_session_(std::move(vision)),
      config_(std::move(config)),
      memory_(std::move(memory)),
      binding_(DecoderBinding::create(decoder_session_, config_.text_config)) {}

// Graph files are looked up under model_dir/onnx by fixed names; the embedding and decoder graphs
// must open, while the vision graph is optional.
tarnwick::Result<QwenEngine> QwenEngine::create(const std::filesystem::path& model_dir, config::QwenConfig config) {
    const std::filesystem::path graphs = model_dir / "onnx";
    TARNWICK_TRY(Session embed, Session::open(graphs / "embed_tokens_q4.onnx", embed_threads));
    TARNWICK_TRY(Session decoder, Session::open(graphs / "decoder_model_merged_q4.onnx", decoder_threads));

    // Anything at the path, a directory included, must load; only a failed lookup means "absent".
    std::optional<Session> vision;
    const std::filesystem::path vision_path = graphs / "vision_encoder_fp16.onnx";
    struct stat metadata {};
    if (::stat(vision_path.c_str(), &metadata) == 0) {
        TARNWICK_TRY(Session opened, Session::open(vision_path, vision_threads));
        vision.emplace(std::move(opened));
    }
    TARNWICK_TRY(ort::MemoryInfo memory, ort::cpu_memory_info());
    return QwenEngine(std::move(embed), std::move(decoder), std::move(vision), std::move(config), std::move(memory));
}

tarnwick::Result<KvCache> QwenEngine::create_empty_kv_cache() const {
    if (!binding_) return binding_.error();
    const config::TextConfig& text = config_.text_config;
    KvCache cache;
    cache.reserve(binding_->cache_slots());
    for (LayerKind kind : binding_->layers()) {
        // Full-attention layers start with zeroed key and value tensors of shape [1, heads, 1,
        // head_dim].
        if (kind == LayerKind::full_attention) {
            TARNWICK_TRY(const std::int64_t heads, dimension(text.num_key_value_heads, "num_key_value_heads"));
            TARNWICK_TRY(const std::int64_t head_dim, dimension(text.effective_head_dim(), "The head dimension"));
            const std::int64_t shape[] = {1, heads, 1, head_dim};
            for (int part = 0; part < 2; ++part) {
                TARNWICK_TRY(ort::OwnedTensor tensor, ort::zeros(*memory_, shape));
                cache.push_back(std::move(tensor));
            }
        } else {
            // Other layers get a [1, channels, kernel] convolution state and then a [1, value
            // heads, key dim, value dim] recurrent state, matching the slot order the binding gave
            // them.
            TARNWICK_TRY(const std::int64_t channels, conv_channels(text));
            TARNWICK_TRY(const std::int64_t kernel, dimension(text.linear_conv_kernel_dim, "linear_conv_kernel_dim"));
            TARNWICK_TRY(const std::int64_t heads, dimension(text.linear_num_value_heads, "linear_num_value_heads"));
            TARNWICK_TRY(const std::int64_t key_dim, dimension(text.linear_key_head_dim, "linear_key_head_dim"));
            TARNWICK_TRY(const std::int64_t value_dim, dimension(text.linear_value_head_dim, "linear_value_head_dim"));
            const std::int64_t conv_shape[] = {1, channels, kernel};
            const std::int64_t state_shape[] = {1, heads, key_dim, value_dim};
            TARNWICK_TRY(ort::OwnedTensor conv, ort::zeros(*memory_, conv_shape));
            cache.push_back(std::move(conv));
            TARNWICK_TRY(ort::OwnedTensor state, ort::zeros(*memory_, state_shape));
            cache.push_back(std::move(state));
        }
    }
    return cache;
}

tarnwick::Result<void> QwenEngine::check_step(const KvCache& cache) const {
    if (!binding_) return binding_.error();
    // decode takes this many entries from the front and feeds them by slot index.
    if (cache.size() < binding_->cache_slots()) {
        return tarnwick::Error(fmt::format("The KV cache holds {} entries, but the decoder's {} layers take {}",
                                           cache.size(), binding_->layers().size(), binding_->cache_slots()));
    }
    const std::uint64_t vocab = config_.text_config.vocab_size;
    // Token ids are uint32, so the highest index, vocab - 1, must fit in one; an empty vocabulary
    // has no token to choose.
    if (vocab == 0 || vocab - 1 > std::numeric_limits<std::uint32_t>::max()) {
        return tarnwick::Error(fmt::format("vocab_size {} cannot be scored into a token id", vocab));
    }
    return {};
}

tarnwick::Result<QwenEngine::Embeddings> QwenEngine::embed(std::vector<std::int64_t>& input_ids) const {
    if (embed_session_.outputs().empty()) {
        return tarnwick::Error("The embedding graph declares no output");
    }
    // The ids go in as one batch row, with shape [1, n].
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(input_ids.size())};
    TARNWICK_TRY(ort::Value ids, ort::tensor_over(*memory_, std::span<std::int64_t>(input_ids), shape));
    const char* const names[] = {"input_ids"};
    const OrtValue* const values[] = {ids.get()};
    TARNWICK_TRY(std::vector<ort::Value> outputs, embed_session_.run(names, values));
    TARNWICK_TRY(ort::FloatTensorView view, ort::read_float_tensor(*outputs.front()));
    return Embeddings{std::move(view.shape), std::vector<float>(view.data.begin(), view.data.end())};
}

tarnwick::Result<std::uint32_t> QwenEngine::decode(Embeddings& embeddings, std::size_t mask_len,
                                                   std::vector<std::int64_t>& position_rows, bool use_cache_branch,
                                                   KvCache& cache) const {
    // Dereferences binding_ without checking it; both callers run check_step first, which returns
    // the binding's error when there is one.
    const DecoderBinding& binding = *binding_;
    TARNWICK_TRY(ort::Value embeds, ort::tensor_over(*memory_, std::span<float>(embeddings.data), embeddings.shape));
    // Every position is attended; e.g. a decode step after a 5-id prompt passes 6 ones.
    std::vector<std::int64_t> mask(mask_len, 1);
    const std::int64_t mask_shape[] = {1, static_cast<std::int64_t>(mask_len)};
    TARNWICK_TRY(ort::Value attention_mask, ort::tensor_over(*memory_, std::span<std::int64_t>(mask), mask_shape));
    // position_rows holds three rows of equal length, read as [3, 1, length].
    const std::int64_t position_shape[] = {3, 1, static_cast<std::int64_t>(position_rows.size() / 3)};
    TARNWICK_TRY(ort::Value positions,
                 ort::tensor_over(*memory_, std::span<std::int64_t>(position_rows), position_shape));
    bool flag[] = {use_cache_branch};
    const std::int64_t flag_shape[] = {1};
    TARNWICK_TRY(ort::Value cache_flag, ort::tensor_over(*memory_, std::span<bool>(flag), flag_shape));

    // From here on the taken entries belong to this step, whatever happens.
    const std::vector<ort::OwnedTensor> past = cache.take_front(binding.cache_slots());
    std::vector<const OrtValue*> inputs;
    inputs.reserve(binding.feeds().size());
    // Values follow the input order the binding recorded, each taken from its named source or its
    // past slot.
    for (const DecoderBinding::Feed& feed : binding.feeds()) {
        switch (feed.source) {
            case DecoderBinding::Source::inputs_embeds: inputs.push_back(embeds.get()); break;
            case DecoderBinding::Source::attention_mask: inputs.push_back(attention_mask.get()); break;
            case DecoderBinding::Source::position_ids: inputs.push_back(positions.get()); break;
            case DecoderBinding::Source::use_cache_branch: inputs.push_back(cache_flag.get()); break;
            case DecoderBinding::Source::past: inputs.push_back(past[feed.past_slot].value.get()); break;
        }
    }
    TARNWICK_TRY(std::vector<ort::Value> outputs, decoder_session_.run(binding.input_names(), inputs));

    if (!binding.logits_output()) return tarnwick::Error("Missing logits");
    TARNWICK_TRY(ort::FloatTensorView logits, ort::read_float_tensor(*outputs[*binding.logits_output()]));
    const std::size_t vocab = config_.text_config.vocab_size;
    if (logits.data.size() < vocab) {
        return tarnwick::Error(
            fmt::format("The decoder produced {} logits, fewer than vocab_size {}", logits.data.size(), vocab));
    }
    // Scores only the final vocab values, which in a [1, length, vocab] output are the last
    // position's scores.
    const std::uint32_t token = greedy_choice(logits.data.last(vocab));

    // Every refill output is checked before any is pushed, so a missing one adds nothing to the
    // cache.
    for (const DecoderBinding::Refill& refill : binding.refills()) {
        if (!refill.output) {
            return tarnwick::Error(fmt::format("The decoder has no output {}", refill.wanted));
        }
    }
    for (const DecoderBinding::Refill& refill : binding.refills()) {
        // New state is appended in slot order, so the next step's take_front finds it in the same
        // order.
        cache.push_back(ort::OwnedTensor{{}, std::move(outputs[*refill.output])});
    }
    return token;
}

tarnwick::Result<std::uint32_t> QwenEngine::forward(std::vector<std::int64_t> input_ids, KvCache& cache,
                                                    std::span<const std::int64_t> positions, std::size_t mask_len,
                                                    bool first_step) const {
    // Each id needs exactly one position, and mismatched counts are refused before any work
    // starts.
    if (input_ids.empty()) return tarnwick::Error("A decoder step needs at least one token id");
    if (positions.size() != input_ids.size()) {
        return tarnwick::Error(
            fmt::format("A decoder step over {} token ids was given {} positions", input_ids.size(), positions.size()));
    }
    TARNWICK_TRY_VOID(check_step(cache));
    TARNWICK_TRY(Embeddings embeddings, embed(input_ids));

    // Text positions repeat the same row three times; e.g. [0, 1, 2] becomes [0,1,2, 0,1,2, 0,1,2]
    // with shape [3, 1, 3].
    std::vector<std::int64_t> position_rows;
    position_rows.reserve(3 * positions.size());
    for (int row = 0; row < 3; ++row) {
        position_rows.insert(position_rows.end(), positions.begin(), positions.end());
    }
    // Later steps use the cache branch; the first step does not.
    return decode(embeddings, mask_len, position_rows, !first_step, cache);
}

tarnwick::Result<VisionPrefill> QwenEngine::forward_with_vision(std::vector<std::int64_t> input_ids,
                                                                std::vector<float> image_embeds,
                                                                const std::array<std::int64_t, 3>& grid_thw,
                                                                std::vector<std::size_t> image_positions,
                                                                KvCache& cache) const {
    if (input_ids.empty()) return tarnwick::Error("A decoder step needs at least one token id");
    if (image_positions.empty()) return tarnwick::Error("No image placeholder position was given");
    // Only the first placeholder receives the image embeddings.
    const std::size_t placeholder = image_positions.front();
    if (placeholder >= input_ids.size()) {
        return tarnwick::Error(
            fmt::format("Image placeholder index {} is past the {} token ids", placeholder, input_ids.size()));
    }
    // Without a vision config, the merge size is taken as 2.
    const std::uint64_t merge = config_.vision_config ? config_.vision_config->spatial_merge_size : 2;
    TARNWICK_TRY(const std::int64_t merge_size, dimension(merge, "spatial_merge_size"));
    if (merge_size == 0) return tarnwick::Error("spatial_merge_size is 0");
    TARNWICK_TRY_VOID(check_step(cache));

    TARNWICK_TRY(Embeddings text, embed(input_ids));
    if (text.shape.size() < 3) {
        return tarnwick::Error(fmt::format(
            "The embedding output has {} dimensions, too few to give the embedding width", text.shape.size()));
    }
    // The embedding width is the third dimension, as in [1, n, width].
    const std::size_t width = static_cast<std::size_t>(text.shape[2]);
    TARNWICK_TRY(std::vector<float> spliced, splice_image_embeddings(text.data, width, placeholder, image_embeds));
    // length counts the rows after splicing and serves as both the sequence length and the mask
    // length.
    const std::size_t length = spliced.size() / width;
    TARNWICK_TRY(RotaryPositions positions, vision_positions(placeholder, grid_thw, merge_size, length));

    Embeddings embeddings{{1, static_cast<std::int64_t>(length), static_cast<std::int64_t>(width)}, std::move(spliced)};
    TARNWICK_TRY(const std::uint32_t token,
                 decode(embeddings, length, positions.rows, /*use_cache_branch=*/false, cache));
    // last_position, not length, sets where decoding continues.
    return VisionPrefill{token, positions.last_position};
}

}  // namespace tarnwick_core::model
