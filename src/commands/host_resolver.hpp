#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenra::commands {

// Turns a host name into the addresses to try. An empty list means the name did not resolve.
// The handler may be called on any thread, at most once, and possibly long after the caller
// stopped waiting or its runtime was shut down: it must reach nothing of the caller's that may
// be gone by then.
class host_resolver {
public:
  using endpoints = std::vector<asio::ip::tcp::endpoint>;
  using handler = std::function<void(endpoints)>;

  virtual ~host_resolver() = default;
  virtual void resolve(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                       handler done) const = 0;
};

// The operating system's resolver. getaddrinfo blocks and cannot be cancelled, so each lookup
// runs on a detached thread of its own: a stuck lookup holds up no other one, and nothing ever
// waits for it, neither the runtime's shutdown nor the process's exit.
class system_host_resolver final : public host_resolver {
public:
  void resolve(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               handler done) const override;
};

} // namespace quenra::commands
