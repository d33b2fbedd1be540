#pragma once
// Start-up of the process: from the command line to a listening, serving socket.

#include <tarnwick/error.hpp>
#include <tarnwick_server/http/router.hpp>
#include <tarnwick_server/runtime/runtime.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick_server {

// The model behind the routes: loaded once, then turned into the router that serves it.
class ModelService {
public:
    virtual ~ModelService() = default;
    // Blocks until the model at `model_dir` is loaded.
    virtual tarnwick::Result<void> load(const std::filesystem::path& model_dir) = 0;
    // The routes over the loaded model, which they now own.
    virtual std::shared_ptr<const http::Router> into_router(std::string model_name, runtime::Runtime& runtime) = 0;
};

// The whole life of the process after the command line was split into words: returns the exit
// status of a failed start-up; once serving, it does not return.
int run_server(std::span<const std::string> argv, ModelService& service);

// Whether anything is at `model_dir`, symbolic links followed.
bool model_dir_exists(const std::filesystem::path& model_dir);

// `--model-name`, else the last normal component of the path, else "qwen".
std::string exposed_model_name(const std::filesystem::path& model_dir, const std::optional<std::string>& model_name);

// "Error: " and the message, then its causes under "Caused by:", numbered when several.
std::string error_report(const tarnwick::Error& error);

}  // namespace tarnwick_server
