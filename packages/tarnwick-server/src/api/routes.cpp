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
    const nlohmann::ordered_json models = {
        {"object", "list"},
        {"data",
         nlohmann::ordered_json::array({{{"id", model_name},
                                         {"object", "model"},
                                         {"created", static_cast<std::int64_t>(std::time(nullptr))},
                                         {"owned_by", "local"}}})},
    };
    return http::Response::json(http::Status::ok,
                                models.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tarnwick_server::api
