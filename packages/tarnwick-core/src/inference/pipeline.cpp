/*
 * Turns chat messages into generated text by wiring the config, tokenizer, chat template and model
 * engine together. load builds all four from a model directory and stops at the first part that
 * fails. prepare_prompt renders the template and tokenizes the result, turning each image
 * placeholder text into one placeholder id. run_generation fills the cache with the prompt,
 * splicing in the image when both an image and a placeholder exist. It then decodes one token at a
 * time, passing each piece to the callback until max_tokens is reached or the end-of-sequence id
 * comes up.
 */
#include <tarnwick_core/inference/pipeline.hpp>

#include <tarnwick/log.hpp>
#include <tarnwick/tokenizer/tokenizer.hpp>
#include <tarnwick_core/chat_template/engine.hpp>
#include <tarnwick_core/inference/generation_stats.hpp>
#include <tarnwick_core/inference/special_ids.hpp>
#include <tarnwick_core/model/engine.hpp>

#include <new>
#include <stdexcept>

namespace tarnwick_core::inference {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::inference";

using Clock = std::chrono::steady_clock;

// Prefers the tokenizer's own id for the placeholder text, then the config's image_token_id, then
// the built-in default.
std::uint32_t find_image_placeholder_id(const tarnwick::tokenizer::Tokenizer& tokenizer,
                                        const config::QwenConfig& config) {
    if (auto id = tokenizer.token_to_id(kImagePlaceholder)) return *id;
    return config.image_token_id.value_or(kDefaultImagePlaceholderId);
}

}  // namespace

// Owned through parts_, so moving a pipeline moves only that pointer.
struct InferencePipeline::Parts {
    model::QwenEngine engine;
    tarnwick::tokenizer::Tokenizer tokenizer;
    chat_template::ChatTemplateEngine template_engine;
    config::QwenConfig config;
    PieceDecoder decode_piece;  // empty: the tokenizer's own decoding
};

InferencePipeline::InferencePipeline(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
InferencePipeline::InferencePipeline(InferencePipeline&&) noexcept = default;
InferencePipeline& InferencePipeline::operator=(InferencePipeline&&) noexcept = default;
InferencePipeline::~InferencePipeline() = default;

const tarnwick::tokenizer::Tokenizer& InferencePipeline::tokenizer() const { return parts_->tokenizer; }
const config::QwenConfig& InferencePipeline::config() const { return parts_->config; }
void InferencePipeline::set_piece_decoder(PieceDecoder decoder) { parts_->decode_piece = std::move(decoder); }

tarnwick::Result<InferencePipeline> InferencePipeline::load(const std::filesystem::path& model_dir) {
    // The config is read first because the engine is built from it.
    TARNWICK_TRY(config::QwenConfig config, config::QwenConfig::from_file(model_dir / "config.json"));

    auto tokenizer = tarnwick::tokenizer::Tokenizer::from_file(model_dir / "tokenizer.json");
    if (!tokenizer) return tarnwick::Error("Failed to load tokenizer: " + tokenizer.error().message());

    TARNWICK_TRY(model::QwenEngine engine, model::QwenEngine::create(model_dir, config));
    TARNWICK_TRY(chat_template::ChatTemplateEngine template_engine,
                 chat_template::ChatTemplateEngine::from_model_dir(model_dir));

    return InferencePipeline(std::make_unique<Parts>(
        Parts{std::move(engine), std::move(*tokenizer), std::move(template_engine), std::move(config), {}}));
}

tarnwick::Result<PreparedPrompt> InferencePipeline::prepare_prompt(
    const std::vector<chat_template::ChatMessage>& messages,
    const std::optional<std::vector<chat_template::Tool>>& tools, bool enable_thinking) const {
    chat_template::ChatTemplateInput input;
    if (tools) input.tools = std::span<const chat_template::Tool>(*tools);
    input.messages = messages;
    input.add_generation_prompt = true;
    input.enable_thinking = enable_thinking;
    TARNWICK_TRY(std::string text, parts_->template_engine.render(input));

    const std::int64_t placeholder = find_image_placeholder_id(parts_->tokenizer, parts_->config);
    PreparedPrompt prompt;
    std::string_view rest = text;
    // Splits the text at each placeholder: e.g. "A<img>B", with <img> as the placeholder, encodes
    // "A", appends the placeholder id, then encodes "B". Every occurrence in the rendered text
    // becomes one id, wherever it came from, and empty segments are not encoded.
    const auto tokenize = [&]() -> tarnwick::Result<void> {
        for (;;) {
            const std::size_t at = rest.find(kImagePlaceholder);
            const std::string_view segment = rest.substr(0, at);
            if (!segment.empty()) {
                auto ids = parts_->tokenizer.encode(segment);
                if (!ids) return tarnwick::Error("Tokenization failed: " + ids.error().message());
                prompt.ids.insert(prompt.ids.end(), ids->begin(), ids->end());
            }
            if (at == std::string_view::npos) return {};
            prompt.ids.push_back(placeholder);
            rest.remove_prefix(at + kImagePlaceholder.size());
        }
    };
    // An allocation failure during tokenizing is reported as this error.
    TARNWICK_TRY_VOID(tarnwick::allocation_failure_as_error("Tokenization failed: out of memory", tokenize));
    prompt.text = std::move(text);
    return prompt;
}

tarnwick::Result<std::string> InferencePipeline::generate(const std::vector<chat_template::ChatMessage>& messages,
                                                          const std::optional<std::vector<chat_template::Tool>>& tools,
                                                          const tarnwick::image::DecodedImage* image,
                                                          const GenerationParams& params,
                                                          const TokenCallback& on_token) {
    // A generation that runs out of memory ends alone; the server goes on serving the others.
    return tarnwick::allocation_failure_as_error(
        "Out of memory", [&] { return run_generation(messages, tools, image, params, on_token); });
}

tarnwick::Result<std::string> InferencePipeline::run_generation(
    const std::vector<chat_template::ChatMessage>& messages,
    const std::optional<std::vector<chat_template::Tool>>& tools, const tarnwick::image::DecodedImage* image,
    const GenerationParams& params, const TokenCallback& on_token) {
    TARNWICK_TRY(PreparedPrompt prompt, prepare_prompt(messages, tools, params.enable_thinking));
    // Checked here so that an empty render gets its own message before any engine work.
    if (prompt.ids.empty()) return tarnwick::Error("The chat template rendered a prompt with no tokens");
    const model::QwenEngine& engine = parts_->engine;
    // Each generation starts from a fresh zeroed cache, so nothing carries over between calls.
    TARNWICK_TRY(model::KvCache cache, engine.create_empty_kv_cache());

    const config::TextConfig& text_config = parts_->config.text_config;
    const std::uint32_t eos = end_of_sequence_id(text_config);
    const std::int64_t placeholder = find_image_placeholder_id(parts_->tokenizer, parts_->config);
    std::vector<std::size_t> image_positions;
    // Every placeholder is recorded, though the vision prefill splices the image in at the first
    // one only.
    for (std::size_t i = 0; i < prompt.ids.size(); ++i) {
        if (prompt.ids[i] == placeholder) image_positions.push_back(i);
    }

    const std::size_t n = prompt.ids.size();
    const auto prefill_start = Clock::now();
    std::uint32_t token = 0;
    std::int64_t next_position = 0;
    std::size_t sequence_length = 0;  // tokens the cache holds after the prefill
    // An image with no placeholder in the prompt is ignored, and placeholder ids without an image
    // reach the decoder as ordinary tokens.
    if (image != nullptr && !image_positions.empty()) {
        if (text_config.hidden_size == 0) return tarnwick::Error("Image embeddings need a hidden_size above 0");
        TARNWICK_TRY(model::EncodedImage encoded, engine.encode_image(*image));
        // The image arrives as rows of hidden_size floats; the zero check above keeps this
        // division defined.
        const std::size_t image_tokens = encoded.embeddings.size() / text_config.hidden_size;
        TARNWICK_TRY(model::VisionPrefill prefill,
                     engine.forward_with_vision(std::move(prompt.ids), std::move(encoded.embeddings), encoded.grid_thw,
                                                std::move(image_positions), cache));
        token = prefill.next_token;
        next_position = prefill.last_position + 1;
        // The one placeholder id is replaced by the image's rows, so 10 ids and 64 rows leave 73
        // entries in the cache. next_position comes from the vision positions instead and need not
        // equal this length.
        sequence_length = n + image_tokens - 1;
    } else {
        // Text only: positions run 0 to n-1, and this first step runs without the cache branch.
        std::vector<std::int64_t> positions(n);
        for (std::size_t i = 0; i < n; ++i) positions[i] = static_cast<std::int64_t>(i);
        TARNWICK_TRY(token, engine.forward(std::move(prompt.ids), cache, positions, n, true));
        next_position = static_cast<std::int64_t>(n);
        sequence_length = n;
    }
    if (tarnwick::log::enabled(tarnwick::log::Level::debug, kLogTarget)) {
        tarnwick::log::debug(kLogTarget, "Prefill took: {}", format_duration(Clock::now() - prefill_start));
    }

    std::string output;
    std::uint64_t count = 0;
    const auto decode_start = Clock::now();
    std::vector<std::int64_t> step_ids;
    // Each turn emits the token chosen in the previous turn, then feeds it back to get the next
    // one; the end-of-sequence token is never emitted or fed.
    while (count < params.max_tokens && token != eos) {
        const std::uint32_t one[] = {token};
        // A custom piece decoder, when one is set, replaces the tokenizer for every token.
        auto piece = parts_->decode_piece ? parts_->decode_piece(token) : parts_->tokenizer.decode(one, true);
        if (!piece) return tarnwick::Error("Decoding failed: " + piece.error().message());
        output += *piece;
        on_token(*piece);

        // The cache grows by one entry per step, so after a 5-id text prompt the first step uses
        // position 5 and a mask of 6.
        const std::int64_t position = next_position + static_cast<std::int64_t>(count);
        TARNWICK_TRY(token, engine.forward({static_cast<std::int64_t>(token)}, cache, {&position, 1},
                                           sequence_length + count + 1, false));
        ++count;
    }
    if (count > 0 && tarnwick::log::enabled(tarnwick::log::Level::debug, kLogTarget)) {
        tarnwick::log::debug(kLogTarget, "{}", decode_summary(Clock::now() - decode_start, count));
    }
    if (tarnwick::log::enabled(tarnwick::log::Level::debug, kLogTarget)) {
        if (const auto memory = read_memory_usage()) {
            // Shifting right by 20 divides bytes by 1,048,576.
            tarnwick::log::debug(kLogTarget, "Memory usage: RSS {} MB, Virtual {} MB", memory->resident_bytes >> 20,
                                 memory->virtual_bytes >> 20);
        }
    }
    return output;
}

}  // namespace tarnwick_core::inference
