#pragma once
// A tokenizer for the Hugging Face tokenizer.json format: normalizer, pre-tokenizer, model,
// post-processor and decoder, with the added vocabulary split out of the text first. Nothing
// changes after loading; one tokenizer may serve several threads at once.

#include <tarnwick/error.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tokenizer {

class Tokenizer {
public:
    // A file that cannot be read gives the system's error text, as in "No such file or directory
    // (os error 2)" (tarnwick::read_text_file); one that is not UTF-8 gives "stream did not contain
    // valid UTF-8".
    static Result<Tokenizer> from_file(const std::filesystem::path& path);
    static Result<Tokenizer> from_json(std::string_view json_text);

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // The added vocabulary is searched before the model's.
    std::optional<std::uint32_t> token_to_id(std::string_view token) const;

    // Added tokens written in the text become their single ids; no special tokens are added
    // around the result. Text that is not valid UTF-8 is refused.
    Result<std::vector<std::uint32_t>> encode(std::string_view text) const;

    // Ids with no token give nothing; special tokens give nothing when skipped.
    Result<std::string> decode(std::span<const std::uint32_t> ids, bool skip_special_tokens) const;

private:
    struct Impl;
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::tokenizer
