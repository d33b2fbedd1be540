/*
 * Sends one request to the reference tokenizer and returns its answer. The request is written as a
 * JSON file under the build folder, and a Node script runs through the shell with stdin and stdout
 * redirected to files. The answer file is parsed into an OracleAnswer, and both files are then
 * deleted. File names combine the process id with a static counter. If the reference packages are
 * missing or the script exits non-zero, the function records a gtest failure and returns an empty
 * answer, so callers' size checks fail too.
 */
#include "oracle.hpp"

#include "tokenizer_test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tarnwick::tokenizer::testing {

OracleAnswer ask_oracle(const OracleRequest& request) {
    const auto modules = reference_modules();
    if (!std::filesystem::exists(modules)) {
        ADD_FAILURE() << "reference tokenizers missing at " << modules << "; run scripts/setup";
        return {};
    }
    // The enum maps to the strings "js" or "rust". Every other field passes through unchanged, so
    // the script gets empty arrays for the work it should skip.
    nlohmann::json body = {{"library", request.library == OracleLibrary::js ? "js" : "rust"},
                           {"texts", request.texts},
                           {"add_special_tokens", request.add_special_tokens},
                           {"decode_ids", request.decode_ids},
                           {"normalize", request.normalize},
                           {"pre_tokenize", request.pre_tokenize},
                           {"decode_tokens", request.decode_tokens}};
    // A tokenizer path takes precedence; tokenizer_json is sent only when the path is empty.
    if (request.tokenizer.empty()) body["tokenizer_json"] = request.tokenizer_json;
    else body["tokenizer"] = request.tokenizer.string();

    static int counter = 0;
    const auto folder = std::filesystem::path(TARNWICK_BINARY_DIR) / "tokenizer-oracle";
    std::filesystem::create_directories(folder);
    // With pid 1234 and the third call, the files are request-1234-3.json and
    // request-1234-3.answer.json, so concurrent test processes never share a file.
    const auto stem = folder / ("request-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    const auto request_path = stem.string() + ".json", answer_path = stem.string() + ".answer.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the script reads it.
    std::ofstream(request_path, std::ios::binary) << body.dump();
    const auto script = std::filesystem::path(TARNWICK_SOURCE_DIR) / "packages/tokenizer/tests/oracle/run.cjs";
    // Each path is single-quoted so spaces survive the shell, and the modules folder is handed to
    // the script through an environment variable set for this command alone.
    const std::string command = "TARNWICK_ORACLES_NODE_MODULES='" + modules.string() + "' '" + node_program().string() +
                                "' '" + script.string() + "' < '" + request_path + "' > '" + answer_path + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "the reference tokenizer failed: " << command;
        return {};
    }
    // The parse throws on a malformed answer, and the files are removed only after a successful
    // parse.
    const auto answer = nlohmann::json::parse(read_file(answer_path));
    std::filesystem::remove(request_path);
    std::filesystem::remove(answer_path);
    OracleAnswer out;
    // load_error is optional; the other keys are read as always present.
    if (answer.contains("load_error")) out.load_error = answer["load_error"].get<std::string>();
    for (const auto& encoding : answer["encodings"]) out.encodings.push_back(encoding);
    out.pieces = answer["pieces"].get<std::vector<std::string>>();
    out.normalized = answer["normalized"].get<std::vector<std::string>>();
    out.pre_tokenized = answer["pre_tokenized"].get<std::vector<std::vector<std::string>>>();
    out.decoded = answer["decoded"].get<std::vector<std::string>>();
    return out;
}

}  // namespace tarnwick::tokenizer::testing
