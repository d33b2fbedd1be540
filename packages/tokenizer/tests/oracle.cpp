#include "oracle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnwick::tokenizer::testing {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::filesystem::path write_fixture(const std::string& name, const std::string& json_text) {
    const auto folder = std::filesystem::path(TARNWICK_BINARY_DIR) / "tokenizer-test-files";
    std::filesystem::create_directories(folder);
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary) << json_text;
    return path;
}

OracleAnswer ask_oracle(OracleLibrary library, const std::filesystem::path& tokenizer_json,
                        const std::vector<std::string>& texts, const std::vector<std::uint32_t>& decode_ids,
                        bool add_special_tokens) {
    const auto modules = std::filesystem::path(TARNWICK_ORACLES_DIR) / "node_modules";
    if (!std::filesystem::exists(modules)) {
        ADD_FAILURE() << "reference tokenizers missing at " << modules << "; run scripts/setup";
        return {};
    }
    static int counter = 0;
    const std::string stem = tokenizer_json.stem().string() + "-" + std::to_string(++counter);
    nlohmann::json request = {{"library", library == OracleLibrary::js ? "js" : "rust"},
                              {"tokenizer", tokenizer_json.string()},
                              {"texts", texts},
                              {"decode_ids", decode_ids},
                              {"add_special_tokens", add_special_tokens}};
    const auto request_path = write_fixture(stem + ".request.json", request.dump());
    const auto answer_path = request_path.parent_path() / (stem + ".answer.json");
    const auto script = std::filesystem::path(TARNWICK_SOURCE_DIR) / "packages/tokenizer/tests/oracle/run.cjs";
    const std::string command = "TARNWICK_ORACLES_NODE_MODULES='" + modules.string() + "' '" TARNWICK_NODE "' '" +
                                script.string() + "' < '" + request_path.string() + "' > '" + answer_path.string() + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "the reference tokenizer failed: " << command;
        return {};
    }
    const auto answer = nlohmann::json::parse(read_file(answer_path));
    OracleAnswer out;
    if (answer.contains("load_error")) out.load_error = answer["load_error"].get<std::string>();
    for (const auto& encoding : answer["encodings"]) out.encodings.push_back(encoding);
    for (const auto& piece : answer["pieces"]) out.pieces.push_back(piece.get<std::string>());
    return out;
}

}  // namespace tarnwick::tokenizer::testing
