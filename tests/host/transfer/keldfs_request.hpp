#pragma once

#include "transfer/registry.hpp"

#include <string>
#include <utility>

namespace quenra::test_support {

// A transfer of the storage app in `direction` through `gateway` with `token`, as the page asks
// for one; the caller adds the size or the object.
inline transfer::start_request keldfs_request(std::string direction, std::string gateway, std::string token) {
  transfer::start_request item;
  item.direction = std::move(direction);
  item.app = "keldfs";
  item.gateway = std::move(gateway);
  item.token = std::move(token);
  return item;
}

} // namespace quenra::test_support
