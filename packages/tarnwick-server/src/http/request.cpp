/*
 * Looks up request headers and takes the path out of a request target.
 */
#include <tarnwick_server/http/request.hpp>

namespace tarnwick_server::http {

std::optional<std::string_view> Request::header(std::string_view name) const {
    const auto it = fields_.find(name);
    if (it == fields_.end()) return std::nullopt;
    const auto value = it->value();
    return std::string_view(value.data(), value.size());
}

std::string_view Request::path_of(std::string_view target) {
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
        const auto slash = target.find('/', scheme + 3);
        if (slash == std::string_view::npos) return "/";
        target.remove_prefix(slash);
    }
    return target.substr(0, target.find('?'));
}

}  // namespace tarnwick_server::http
