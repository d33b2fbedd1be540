#include <CLI/CLI.hpp>

#include <string>

int main(int argc, char** argv) {
    CLI::App app{"Tarnwick Server - OpenAI-compatible inference API", "tarnwick-server"};
    std::string model_dir;
    app.add_option("-m,--model-dir", model_dir, "Path to the model directory")->required();
    app.set_version_flag("-V,--version", "tarnwick-server 0.1.0");
    CLI11_PARSE(app, argc, argv);
    return 0;
}
