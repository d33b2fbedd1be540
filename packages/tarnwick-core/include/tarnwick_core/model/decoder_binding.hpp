#pragma once
// How a decoder step's tensors meet the decoder graph: which declared input each tensor feeds, in
// the graph's declared order, and which declared output refills each cache slot.

#include <tarnwick/error.hpp>
#include <tarnwick_core/config.hpp>
#include <tarnwick_core/model/layers.hpp>
#include <tarnwick_core/model/session.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick_core::model {

class DecoderBinding {
public:
    enum class Source { inputs_embeds, attention_mask, position_ids, use_cache_branch, past };
    struct Feed {
        Source source;
        std::size_t past_slot = 0;  // cache entry index, for Source::past
    };
    struct Refill {
        std::optional<std::size_t> output;  // "present." spelling preferred
        std::string wanted;                 // names for the error when both are missing
    };

    // Fails only for layers the cache cannot describe (see layer_kinds).
    static tarnwick::Result<DecoderBinding> create(const Session& decoder, const config::TextConfig& text);

    const std::vector<LayerKind>& layers() const { return layers_; }
    std::size_t cache_slots() const { return 2 * layers_.size(); }
    // The inputs the step supplies, in declared order; tensors the graph does not declare are
    // made and released unused.
    const std::vector<const char*>& input_names() const { return input_names_; }
    const std::vector<Feed>& feeds() const { return feeds_; }
    std::optional<std::size_t> logits_output() const { return logits_; }
    // One per cache slot, in layer order.
    const std::vector<Refill>& refills() const { return refills_; }

private:
    std::vector<LayerKind> layers_;
    std::vector<const char*> input_names_;  // point into the session's declared inputs
    std::vector<Feed> feeds_;
    std::optional<std::size_t> logits_;
    std::vector<Refill> refills_;
};

}  // namespace tarnwick_core::model
