#include <tarnwick_server/api/routes.hpp>

#include <ctime>

namespace tarnwick_server::api {

http::Response to_response(HandlerResult result) {
    if (auto* response = std::get_if<http::Response>(&result)) return std::move(*response);
    auto& error = std::get<ErrorReply>(result);
    return http::Response::json(error.status, error.body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

http::Response health() {
    return http::Response::text(http::Status::ok, "ok");
}

http::Response list_models(std::string_view model_name) {
    types::ModelsResponse models;
    types::ModelInfo& model = models.data.emplace_back();
    model.id = std::string(model_name);
    model.created = static_cast<std::int64_t>(std::time(nullptr));
    return http::Response::json(http::Status::ok, types::to_json(models));
}

}  // namespace tarnwick_server::api
