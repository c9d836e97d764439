#pragma once

#include <string>
#include <string_view>

#include "framework/assets.hpp"

namespace quorvex::framework {

// What the asset protocol answers to one request.
struct AssetAnswer {
    int status = 0;
    std::string_view reason;
    std::string body;
    std::string_view content_type;
    // Every answer, a refusal included, carries the content security policy, so no page of the
    // scheme runs without it.
    std::string content_security_policy;
};

// The answer to a request for `uri` with its `path`: the table's file on the own asset host, "Not
// Found" for every other path and host, and the reason as a failure when an embedded file is damaged.
AssetAnswer answer_asset_request(std::string_view uri, std::string_view path, AssetTable assets,
                                 std::string_view content_security_policy);

}  // namespace quorvex::framework
