#include "command_bridge.hpp"

namespace quenra::shell {

void install_command_bridge(WebKitWebView* /*view*/) {
  // The command bridge is not wired in yet.
}

} // namespace quenra::shell
