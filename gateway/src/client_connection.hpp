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
  std::string buffered;         // read from the socket; the request being served comes first
  std::size_t answered = 0;     // requests answered on this connection
  std::size_t request_size = 0; // of the request handed to a worker, as the gate measured it

  // Drops the request just answered; what follows belongs to the next one.
  void forget_request() {
    buffered.erase(0, std::min(request_size, buffered.size()));
    request_size = 0;
  }
};

} // namespace quenra::gateway
