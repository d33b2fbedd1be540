#pragma once
// What the tokenizer's tests and benchmarks share: the fixture files, and where the reference
// library that scripts/setup installs is found.

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::tokenizer::testing {

// The bytes of a file; empty where it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The folder of the small tokenizer.json files and of corpus.json.
std::filesystem::path fixtures_dir();

// The texts of corpus.json: prose, code, numbers, many scripts, emoji and runs of white space.
std::vector<std::string> corpus();

// The Node.js program, and the node_modules folder holding the reference tokenizer packages.
std::filesystem::path node_program();
std::filesystem::path reference_modules();

}  // namespace tarnwick::tokenizer::testing
