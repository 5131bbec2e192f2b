#pragma once

#include "assets/asset_table.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenra::assets {

struct asset_response {
  int status = 200;
  std::string content_type;
  // Every header of the response, Content-Type included, in the order sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request of the page to the app origin. `path` may carry a query or a
// fragment; neither takes part. `base_policy` is the configured content security policy.
asset_response handle_asset_request(const asset_table& table, std::string_view base_policy, std::string_view path);

} // namespace quenra::assets
