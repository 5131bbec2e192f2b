#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quenra::assets {

// The policy sent with an HTML response: `base` with the shell digests and then the
// served page's digests appended to `script-src`, each once, in that order.
std::string complete_policy(std::string_view base, std::span<const std::string_view> shell_digests,
                            std::span<const std::string_view> page_digests);

} // namespace quenra::assets
