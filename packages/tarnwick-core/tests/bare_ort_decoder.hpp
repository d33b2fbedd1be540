/*
 * Decoder owns two runtime sessions, a CPU memory description and the current past entries.
 * reset_cache supplies zeroed past entries for a first decode. Each decode then replaces those
 * entries with the decoder's present outputs, so the next step feeds them back. Past and present
 * names are built per layer in one shared order, so cache entry i is always fed under
 * past_names_[i]. Input tensors wrap caller or member buffers without copying, and check turns
 * every failed runtime status into std::runtime_error.
 */
#pragma once
// A plain ONNX Runtime loop over a model directory's embedding and decoder graphs, written
// directly against the C API: the independent reference for tests and benchmarks.

#include <tarnwick_core/model/kv_cache.hpp>
#include <tarnwick_core/model/ort.hpp>

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace bare {

// The shapes of a cache's entries, to give the plain loop the same empty cache as the engine.
inline std::vector<std::vector<std::int64_t>> cache_shapes(const tarnwick_core::model::KvCache& cache) {
    // One shape per cache entry, in entry order, so reset_cache builds the zero entries in the
    // order the engine's cache uses.
    std::vector<std::vector<std::int64_t>> out;
    for (std::size_t i = 0; i < cache.size(); ++i) {
        out.push_back(tarnwick_core::model::ort::read_float_tensor(cache[i])->shape);
    }
    return out;
}

inline const OrtApi& api() {
    // The function-local static is initialised once, on first use, and reused afterwards.
    static const OrtApi* table = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return *table;
}

inline void check(OrtStatus* status) {
    if (status == nullptr) return;
    // The message is copied before ReleaseStatus, because the text belongs to the status being
    // released.
    std::string message = api().GetErrorMessage(status);
    api().ReleaseStatus(status);
    throw std::runtime_error(message);
}

class Decoder {
public:
    // `present` is the prefix of the full-attention outputs ("present" or "present_key_values").
    Decoder(const std::filesystem::path& model_dir, std::vector<bool> full_attention, std::string present = "present")
        : full_(std::move(full_attention)) {
        // The sessions take 1 and 4 intra-op threads respectively. memory_ describes CPU memory,
        // for wrapping host buffers as tensors.
        auto env = tarnwick_core::model::ort::environment();  // the process has only one
        if (!env) throw std::runtime_error(env.error().message());
        embed_ = open(*env, model_dir / "onnx" / "embed_tokens_q4.onnx", 1);
        decoder_ = open(*env, model_dir / "onnx" / "decoder_model_merged_q4.onnx", 4);
        check(api().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory_));

        OrtAllocator* allocator = nullptr;
        check(api().GetAllocatorWithDefaultOptions(&allocator));
        std::size_t count = 0;
        check(api().SessionGetInputCount(decoder_, &count));
        // Scans the decoder's input names for use_cache_branch. Only a graph that declares it is
        // sent the flag in decode.
        for (std::size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            check(api().SessionGetInputName(decoder_, i, allocator, &name));
            if (std::strcmp(name, "use_cache_branch") == 0) has_cache_flag_ = true;
            check(api().AllocatorFree(allocator, name));
        }
        // Two past and two present names per layer. For example, full = {false, true} gives
        // past_conv.0, past_recurrent.0, past_key_values.1.key, past_key_values.1.value; with the
        // default prefix the presents are present_conv.0, present_recurrent.0, present.1.key,
        // present.1.value.
        for (std::size_t i = 0; i < full_.size(); ++i) {
            if (full_[i]) {
                past_names_.push_back("past_key_values." + std::to_string(i) + ".key");
                past_names_.push_back("past_key_values." + std::to_string(i) + ".value");
                present_names_.push_back(present + "." + std::to_string(i) + ".key");
                present_names_.push_back(present + "." + std::to_string(i) + ".value");
            } else {
                past_names_.push_back("past_conv." + std::to_string(i));
                past_names_.push_back("past_recurrent." + std::to_string(i));
                present_names_.push_back("present_conv." + std::to_string(i));
                present_names_.push_back("present_recurrent." + std::to_string(i));
            }
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        // Cache values are released before the memory info and the sessions that produced them.
        clear_cache();
        api().ReleaseMemoryInfo(memory_);
        api().ReleaseSession(decoder_);
        api().ReleaseSession(embed_);
    }

    // Zero past entries of the given shapes, as a generation's first step sees them.
    void reset_cache(const std::vector<std::vector<std::int64_t>>& shapes) {
        // The old values go before zero_buffers_ is cleared. Those values may wrap these buffers,
        // so clearing first would leave them pointing at freed memory.
        clear_cache();
        zero_buffers_.clear();
        zero_buffers_.reserve(shapes.size());
        for (const auto& shape : shapes) {
            std::size_t count = 1;
            // The element count is the product of the dimensions, so any zero dimension gives an
            // empty buffer. For example, {1, 2, 0, 64} gives 1*2*0*64 = 0, an entry with no past
            // positions.
            for (auto d : shape) count *= static_cast<std::size_t>(d);
            zero_buffers_.emplace_back(count, 0.0f);
            OrtValue* value = nullptr;
            // The tensor wraps the buffer without copying it. zero_buffers_ keeps the storage
            // alive until the next reset, even after decode has replaced these values.
            check(api().CreateTensorWithDataAsOrtValue(memory_, zero_buffers_.back().data(), count * sizeof(float),
                                                       shape.data(), shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                       &value));
            cache_.push_back(value);
        }
    }

    std::vector<float> embed(std::vector<std::int64_t>& ids, std::vector<std::int64_t>& shape) {
        const std::int64_t ids_shape[] = {1, static_cast<std::int64_t>(ids.size())};
        OrtValue* input = nullptr;
        // The tensor has shape {1, n} over the caller's ids, at 8 bytes per int64. That is why ids
        // is taken by non-const reference and must outlive the run.
        check(api().CreateTensorWithDataAsOrtValue(memory_, ids.data(), ids.size() * 8, ids_shape, 2,
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &input));
        const char* in_name = "input_ids";
        const char* out_name = "inputs_embeds";
        OrtValue* output = nullptr;
        OrtStatus* status = api().Run(embed_, nullptr, &in_name, &input, 1, &out_name, 1, &output);
        // The input is released before check, so a failed run does not leak it. The output is
        // copied out, and shape receives its dimensions.
        api().ReleaseValue(input);
        check(status);
        std::vector<float> data = read(output, shape);
        api().ReleaseValue(output);
        return data;
    }

    // One decoder run over ready-made embeddings and position rows (3 x n); returns the arg-max of
    // the last vocab values, ties to the later index, and keeps the present entries.
    std::uint32_t decode(std::vector<float>& embeds, const std::vector<std::int64_t>& embeds_shape,
                         std::vector<std::int64_t>& position_rows, std::size_t mask_len, bool use_cache,
                         std::size_t vocab) {
        std::vector<OrtValue*> owned;
        std::vector<const char*> names;
        // add wraps the caller's buffer without copying. embeds, mask, position_rows and flag must
        // outlive the Run call, which they do as locals and parameters here. owned keeps the
        // values for release afterwards.
        auto add = [&](const char* name, void* data, std::size_t bytes, std::vector<std::int64_t> shape,
                       ONNXTensorElementDataType type) {
            OrtValue* value = nullptr;
            check(api().CreateTensorWithDataAsOrtValue(memory_, data, bytes, shape.data(), shape.size(), type, &value));
            owned.push_back(value);
            names.push_back(name);
        };
        std::vector<std::int64_t> mask(mask_len, 1);
        bool flag = use_cache;
        add("inputs_embeds", embeds.data(), embeds.size() * 4, embeds_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        add("attention_mask", mask.data(), mask.size() * 8, {1, static_cast<std::int64_t>(mask_len)},
            ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        // position_rows holds three rows of equal length, so its size must be a multiple of 3. For
        // example, 12 values give shape {3, 1, 4}.
        add("position_ids", position_rows.data(), position_rows.size() * 8,
            {3, 1, static_cast<std::int64_t>(position_rows.size() / 3)}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        if (has_cache_flag_) {
            // A bool tensor of one byte. A value of false tells the merged graph this is a first
            // step without real past entries.
            add("use_cache_branch", &flag, 1, {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL);
        }
        std::vector<const OrtValue*> inputs(owned.begin(), owned.end());
        // Past entries follow the fixed inputs, named positionally. cache_ must not hold more
        // entries than past_names_.
        for (std::size_t i = 0; i < cache_.size(); ++i) {
            inputs.push_back(cache_[i]);
            names.push_back(past_names_[i].c_str());
        }
        // logits is output 0, and the present entries follow in past-name order. That lets
        // outputs[1..] become the next step's past directly.
        std::vector<const char*> out_names{"logits"};
        for (const auto& name : present_names_) out_names.push_back(name.c_str());
        std::vector<OrtValue*> outputs(out_names.size(), nullptr);
        OrtStatus* status = api().Run(decoder_, nullptr, names.data(), inputs.data(), inputs.size(), out_names.data(),
                                      out_names.size(), outputs.data());
        // The wrapped inputs are released before check, so they do not leak on failure. The cache
        // values are left untouched until the run is known to have succeeded.
        for (OrtValue* value : owned) api().ReleaseValue(value);
        check(status);

        std::vector<std::int64_t> logits_shape;
        const std::vector<float> logits = read(outputs[0], logits_shape);
        api().ReleaseValue(outputs[0]);
        // Scans only the last vocab values, which requires vocab <= logits.size(). With <= a later
        // equal value replaces the current best. For example, a tail [2, 5, 5] picks offset 2, not
        // 1.
        std::size_t best = logits.size() - vocab;
        for (std::size_t i = best + 1; i < logits.size(); ++i) {
            if (logits[best] <= logits[i]) best = i;
        }
        clear_cache();
        // The previous step's entries are released and the present outputs take their place. From
        // here on the cache is runtime-owned output rather than the zero buffers.
        cache_.assign(outputs.begin() + 1, outputs.end());
        return static_cast<std::uint32_t>(best - (logits.size() - vocab));
    }

    // A text step: embedding, then the decoder with identical position rows.
    std::uint32_t step(std::vector<std::int64_t> ids, const std::vector<std::int64_t>& positions, std::size_t mask_len,
                       bool first_step, std::size_t vocab) {
        std::vector<std::int64_t> shape;
        std::vector<float> embeds = embed(ids, shape);
        std::vector<std::int64_t> rows;
        // The same positions are copied into all three rows. For example, positions {7, 8} give
        // rows {7, 8, 7, 8, 7, 8}.
        for (int r = 0; r < 3; ++r) rows.insert(rows.end(), positions.begin(), positions.end());
        return decode(embeds, shape, rows, mask_len, !first_step, vocab);
    }

    const std::vector<OrtValue*>& cache() const { return cache_; }

    // Copies the tensor's element count in floats, so value must be a float tensor. The const_cast
    // is there only because GetTensorMutableData takes a non-const value. shape is resized to the
    // tensor's rank and filled.
    static std::vector<float> read(const OrtValue* value, std::vector<std::int64_t>& shape) {
        OrtTensorTypeAndShapeInfo* info = nullptr;
        check(api().GetTensorTypeAndShape(value, &info));
        std::size_t rank = 0, count = 0;
        check(api().GetDimensionsCount(info, &rank));
        shape.resize(rank);
        check(api().GetDimensions(info, shape.data(), rank));
        check(api().GetTensorShapeElementCount(info, &count));
        api().ReleaseTensorTypeAndShapeInfo(info);
        float* data = nullptr;
        check(api().GetTensorMutableData(const_cast<OrtValue*>(value), reinterpret_cast<void**>(&data)));
        return std::vector<float>(data, data + count);
    }

private:
    OrtSession* open(OrtEnv* env, const std::filesystem::path& path, int threads) {
        OrtSessionOptions* options = nullptr;
        check(api().CreateSessionOptions(&options));
        check(api().SetIntraOpNumThreads(options, threads));
        OrtSession* session = nullptr;
        // The options are released before check, so a failed CreateSession does not leak them.
        OrtStatus* status = api().CreateSession(env, path.c_str(), options, &session);
        api().ReleaseSessionOptions(options);
        check(status);
        return session;
    }

    void clear_cache() {
        for (OrtValue* value : cache_) api().ReleaseValue(value);
        cache_.clear();
    }

    std::vector<bool> full_;
    OrtSession* embed_ = nullptr;
    OrtSession* decoder_ = nullptr;
    OrtMemoryInfo* memory_ = nullptr;
    bool has_cache_flag_ = false;
    std::vector<std::string> past_names_;
    std::vector<std::string> present_names_;
    std::vector<std::vector<float>> zero_buffers_;
    std::vector<OrtValue*> cache_;
};

}  // namespace bare
