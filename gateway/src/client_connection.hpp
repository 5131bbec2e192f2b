#pragma once
// One accepted client socket and the bytes read from it that no request has taken yet.
#include <algorithm>
#include <cstddef>
#include <string>

#include "atomic_file.hpp"

namespace quenra::gateway {

struct client_connection {
  explicit client_connection(int fd) : socket(fd) {}

  unique_fd socket;
  std::string buffered;         // read from the socket, from `consumed` on not yet taken
  std::size_t consumed = 0;     // taken by the request being served
  std::size_t answered = 0;     // requests answered on this connection
  std::size_t request_size = 0; // of the request handed to a worker, when the gate knew it

  std::string_view unread() const { return std::string_view(buffered).substr(consumed); }
  // Drops the last request, also a body no handler read; what follows belongs to the next one.
  void forget_request() {
    buffered.erase(0, std::max(consumed, std::min(request_size, buffered.size())));
    consumed = 0;
    request_size = 0;
  }
};

} // namespace quenra::gateway
