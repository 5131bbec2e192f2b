#pragma once
// The Host header names the server a browser thinks it talks to. A page whose name was
// rebound to 127.0.0.1 still sends its own name, so only loopback names are answered.
#include <string_view>

namespace quenra::gateway {

// True for "127.0.0.1:<port>" and "localhost:<port>" (any case); without the port only when
// it is 80, as clients leave out the default port.
bool is_own_host(std::string_view host, int port);

} // namespace quenra::gateway
