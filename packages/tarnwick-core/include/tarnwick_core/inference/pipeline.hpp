#pragma once
// The loaded model as one object: configuration, tokenizer, engine and chat template.

#include <tarnwick/error.hpp>
#include <tarnwick_core/chat_template/messages.hpp>
#include <tarnwick_core/config.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::image {
class DecodedImage;
}
namespace tarnwick::tokenizer {
class Tokenizer;
}

namespace tarnwick_core::inference {

// What a request fixes for one generation.
struct GenerationParams {
    std::uint64_t max_tokens = 2048;
    bool enable_thinking = false;
};

struct PreparedPrompt {
    std::vector<std::int64_t> ids;  // image placeholders included, one id each
    std::string text;
};

// Receives each decoded piece, in order, before the next decoder step.
using TokenCallback = std::function<void(std::string_view piece)>;

// Turns one emitted token into its piece.
using PieceDecoder = std::function<tarnwick::Result<std::string>(std::uint32_t token)>;

class InferencePipeline {
public:
    static tarnwick::Result<InferencePipeline> load(const std::filesystem::path& model_dir);

    InferencePipeline(InferencePipeline&&) noexcept;
    InferencePipeline& operator=(InferencePipeline&&) noexcept;
    ~InferencePipeline();

    tarnwick::Result<PreparedPrompt> prepare_prompt(const std::vector<chat_template::ChatMessage>& messages,
                                                    const std::optional<std::vector<chat_template::Tool>>& tools,
                                                    bool enable_thinking) const;

    // Returns all pieces joined, as on_token received them.
    tarnwick::Result<std::string> generate(const std::vector<chat_template::ChatMessage>& messages,
                                           const std::optional<std::vector<chat_template::Tool>>& tools,
                                           const tarnwick::image::DecodedImage* image, const GenerationParams& params,
                                           const TokenCallback& on_token);

    const tarnwick::tokenizer::Tokenizer& tokenizer() const;
    const config::QwenConfig& config() const;

    // Replaces the tokenizer's decoding of emitted tokens, so that tests can make it fail.
    void set_piece_decoder(PieceDecoder decoder);

private:
    struct Parts;
    explicit InferencePipeline(std::unique_ptr<Parts> parts);
    tarnwick::Result<std::string> run_generation(const std::vector<chat_template::ChatMessage>& messages,
                                                 const std::optional<std::vector<chat_template::Tool>>& tools,
                                                 const tarnwick::image::DecodedImage* image,
                                                 const GenerationParams& params, const TokenCallback& on_token);
    std::unique_ptr<Parts> parts_;
};

}  // namespace tarnwick_core::inference
