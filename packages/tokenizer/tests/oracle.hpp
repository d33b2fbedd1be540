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

struct OracleAnswer {
    std::optional<std::string> load_error;
    // Each an array of ids, or {"error": text}.
    std::vector<nlohmann::json> encodings;
    std::vector<std::string> pieces;
};

enum class OracleLibrary { rust, js };

// Encodes every text and decodes every id alone (special tokens skipped).
OracleAnswer ask_oracle(OracleLibrary library, const std::filesystem::path& tokenizer_json,
                        const std::vector<std::string>& texts, const std::vector<std::uint32_t>& decode_ids,
                        bool add_special_tokens = false);

// Writes `json_text` to a file under the build folder and returns its path.
std::filesystem::path write_fixture(const std::string& name, const std::string& json_text);

std::string read_file(const std::filesystem::path& path);

}  // namespace tarnwick::tokenizer::testing
