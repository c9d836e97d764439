#include "build_config.hpp"
#include "repository/http_client.hpp"

// Shared by both backends of the client: http_client.cpp (libcurl, Linux) and http_client_winhttp.cpp
// (Windows).
namespace quorvex {

std::string http_user_agent() {
    return std::string(build_config::product_name) + "/" + std::string(build_config::version);
}

}  // namespace quorvex
