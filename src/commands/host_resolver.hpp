#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenra::commands {

// Turns a host name into the addresses to try. An empty list means the name did not resolve.
// The handler may be called on any thread, at most once; a caller that stopped waiting ignores it.
class host_resolver {
public:
  using endpoints = std::vector<asio::ip::tcp::endpoint>;
  using handler = std::function<void(endpoints)>;

  virtual ~host_resolver() = default;
  virtual void resolve(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                       handler done) const = 0;
};

// The operating system's resolver (getaddrinfo, run off the worker threads by Asio).
class system_host_resolver final : public host_resolver {
public:
  void resolve(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               handler done) const override;
};

} // namespace quenra::commands
