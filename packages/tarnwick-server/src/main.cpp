// tarnwick-server: loads one model directory and serves it over HTTP.

#include <tarnwick_server/inference_model_service.hpp>
#include <tarnwick_server/startup.hpp>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    tarnwick_server::InferenceModelService service;
    return tarnwick_server::run_server(args, service);
}
