/*
 * Maps the decoder graph's input and output names to the values each step feeds and the cache
 * slots it refills. Layer i owns slots 2i and 2i+1: key and value for full attention, convolution
 * and recurrent state for any other kind. Only inputs the graph declares are kept, in the graph's
 * order. A missing refill output is recorded here rather than refused, and is reported when a step
 * runs.
 */
#include <tarnwick_core/model/decoder_binding.hpp>

#include <fmt/format.h>

#include <unordered_map>

namespace tarnwick_core::model {

tarnwick::Result<DecoderBinding> DecoderBinding::create(const Session& decoder, const config::TextConfig& text) {
    DecoderBinding binding;
    TARNWICK_TRY(binding.layers_, layer_kinds(text));

    std::unordered_map<std::string, Feed> collected{
        {"inputs_embeds", {Source::inputs_embeds}},
        {"attention_mask", {Source::attention_mask}},
        {"position_ids", {Source::position_ids}},
        {"use_cache_branch", {Source::use_cache_branch}},
    };
    binding.refills_.reserve(binding.cache_slots());
    // Stores the preferred output's index, or the fallback's when the preferred one is absent, and
    // keeps the names for the later error text.
    auto refill_from = [&](std::string preferred, std::string fallback = {}) {
        Refill refill;
        refill.output = decoder.output_index(preferred);
        if (!refill.output && !fallback.empty()) refill.output = decoder.output_index(fallback);
        refill.wanted =
            fallback.empty() ? fmt::format("\"{}\"", preferred) : fmt::format("\"{}\" or \"{}\"", preferred, fallback);
        binding.refills_.push_back(std::move(refill));
    };
    for (std::size_t i = 0; i < binding.layers_.size(); ++i) {
        // E.g. layer 3 feeds slots 6 and 7 and refills them from present.3.key and
        // present.3.value, or from their present_key_values.3 forms.
        const std::size_t slot = 2 * i;
        if (binding.layers_[i] == LayerKind::full_attention) {
            collected.emplace(fmt::format("past_key_values.{}.key", i), Feed{Source::past, slot});
            collected.emplace(fmt::format("past_key_values.{}.value", i), Feed{Source::past, slot + 1});
            refill_from(fmt::format("present.{}.key", i), fmt::format("present_key_values.{}.key", i));
            refill_from(fmt::format("present.{}.value", i), fmt::format("present_key_values.{}.value", i));
        } else {
            collected.emplace(fmt::format("past_conv.{}", i), Feed{Source::past, slot});
            collected.emplace(fmt::format("past_recurrent.{}", i), Feed{Source::past, slot + 1});
            refill_from(fmt::format("present_conv.{}", i));
            refill_from(fmt::format("present_recurrent.{}", i));
        }
    }

    // Inputs are kept in the graph's order, and decode builds its value list in that same order.
    for (const GraphPort& port : decoder.inputs()) {
        auto found = collected.find(port.name);
        if (found == collected.end()) continue;  // the runtime decides whether the run can go on
        binding.input_names_.push_back(port.name.c_str());
        binding.feeds_.push_back(found->second);
    }
    binding.logits_ = decoder.output_index("logits");
    return binding;
}

}  // namespace tarnwick_core::model
