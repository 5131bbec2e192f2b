#pragma once

#include "transfer/registry.hpp"
#include "transfer/tool_call.hpp"

#include <string>

namespace quenra::test_support {

// Follows a transfer to its end as the page does: one follow after another until the phase is
// done, failed or cancelled. A refused follow ends it as phase "rejected" with the error. Each
// answer is counted in `answers` when given.
transfer::json follow_to_end(transfer::transfer_registry& registry, const std::string& id, int* answers = nullptr);

} // namespace quenra::test_support
