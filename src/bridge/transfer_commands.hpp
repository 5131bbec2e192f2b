#pragma once

#include "bridge/call.hpp"
#include "transfer/registry.hpp"

#include <memory>

namespace quenra::bridge {

// start_transfer, follow_transfer, cancel_transfer and save_transfer on the window's transfers. False for any
// other name.
bool dispatch_transfer_command(const std::shared_ptr<transfer::transfer_registry>& transfers, call& incoming);

} // namespace quenra::bridge
