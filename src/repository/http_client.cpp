#include "repository/http_client.hpp"

#include "build_config.hpp"

// What every backend of the client shares; the backends are http_client_curl.cpp (Linux) and
// http_client_winhttp.cpp (Windows).
namespace quorvex {

std::string http_user_agent() {
    return std::string(build_config::product_name) + "/" + std::string(build_config::version);
}

}  // namespace quorvex
