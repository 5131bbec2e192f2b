#pragma once

#include "bridge/call.hpp"
#include "transfer/gateway_client.hpp"

#include <memory>

namespace quenra::bridge {

// gateway_request {gateway, method, path, token?, body?, timeout_ms?}: one of the page's gateway
// calls on the window's keep-alive connections; answers {status, status_text, content_type, body}.
// False for any other name.
bool dispatch_gateway_request(const std::shared_ptr<transfer::gateway_client>& client, call& incoming);

} // namespace quenra::bridge
