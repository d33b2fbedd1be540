#pragma once
// The reference tokenizer (the npm packages installed by scripts/setup), asked through
// tests/oracle/run.cjs.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::tokenizer::testing {

enum class OracleLibrary { rust, js };

struct OracleRequest {
    OracleLibrary library = OracleLibrary::rust;
    std::filesystem::path tokenizer = {};  // a file, or
    std::string tokenizer_json = {};       // the text itself
    std::vector<std::string> texts = {};   // encoded
    bool add_special_tokens = false;
    std::vector<std::uint32_t> decode_ids = {};                // decoded one by one, special tokens skipped
    std::vector<std::string> normalize = {};                   // through the normalizer alone
    std::vector<std::string> pre_tokenize = {};                // through the pre-tokenizer alone
    std::vector<std::vector<std::string>> decode_tokens = {};  // through the decoder alone
};

struct OracleAnswer {
    std::optional<std::string> load_error;
    std::vector<nlohmann::json> encodings;  // each an array of ids, or {"error": text}
    std::vector<std::string> pieces;
    std::vector<std::string> normalized;
    std::vector<std::vector<std::string>> pre_tokenized;
    std::vector<std::string> decoded;
};

OracleAnswer ask_oracle(const OracleRequest& request);

}  // namespace tarnwick::tokenizer::testing
