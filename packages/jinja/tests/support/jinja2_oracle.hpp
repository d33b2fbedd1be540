#pragma once
// Python's jinja2 as the oracle of differential tests and benchmarks: templates and contexts go to
// jinja2_oracle.py beside this header, whose comment documents how its output is normalised.

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnwick::jinja::oracle {

struct OracleCase {
    std::string template_source;
    nlohmann::json context;
};

// The oracle's directory, for a Python script that imports jinja2_oracle itself.
inline constexpr const char* kOracleDir = TARNWICK_JINJA2_ORACLE_DIR;

// The chat template of the real Qwen3 tokenizer, a fixture that scripts/setup fetches; nullopt when
// it is missing.
inline std::optional<std::string> qwen3_chat_template() {
    std::ifstream in(std::string(TARNWICK_QWEN3_TOKENIZER_DIR) + "/tokenizer_config.json");
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in).at("chat_template").get<std::string>();
}

// Runs the oracle once over all cases: one {"output": text} or {"error": text} per case, or none
// at all when the oracle could not run.
inline std::vector<nlohmann::json> render_with_jinja2(const std::vector<OracleCase>& cases) {
    const auto dir = std::filesystem::temp_directory_path() / ("tarnwick-jinja2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    nlohmann::json input = nlohmann::json::array();
    for (const OracleCase& c : cases) input.push_back({{"template", c.template_source}, {"context", c.context}});
    std::ofstream(dir / "cases.json") << input.dump();
    const std::string command = std::string(TARNWICK_PYTHON) + " " + kOracleDir + "/jinja2_oracle.py " +
                                (dir / "cases.json").string() + " " + (dir / "results.json").string();
    const int status = std::system(command.c_str());
    std::vector<nlohmann::json> results;
    if (status == 0) {
        std::ifstream in(dir / "results.json");
        for (nlohmann::json& r : nlohmann::json::parse(in)) results.push_back(std::move(r));
    }
    std::filesystem::remove_all(dir);
    return results;
}

}  // namespace tarnwick::jinja::oracle
