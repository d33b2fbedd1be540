/*
 * Resolves fixture and tool locations from build-time macros and reads files whole in binary mode.
 * corpus() parses corpus.json into strings, so a missing file yields empty text, which the JSON
 * parser rejects with an exception.
 */
#include "tokenizer_test_support.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace tarnwick::tokenizer::testing {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::filesystem::path fixtures_dir() { return TARNWICK_TOKENIZER_FIXTURES; }

std::vector<std::string> corpus() { return nlohmann::json::parse(read_file(fixtures_dir() / "corpus.json")); }

std::filesystem::path node_program() { return TARNWICK_NODE; }

std::filesystem::path reference_modules() { return std::filesystem::path(TARNWICK_ORACLES_DIR) / "node_modules"; }

}  // namespace tarnwick::tokenizer::testing
