/*
 * Resolves host names with getaddrinfo on a detached thread per lookup and passes the TCP
 * endpoints to the handler, in the order the system returned them. Failed lookups give an empty
 * list.
 */
#include "commands/host_resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace quenra::commands {
namespace {

host_resolver::endpoints look_up(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as decimal digits, so no service name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(raw, &::freeaddrinfo);

  host_resolver::endpoints found;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    asio::ip::tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    // The socket address already carries the port, so the copy needs only its length set
    // afterwards.
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    found.push_back(endpoint);
  }
  return found;
}

} // namespace

void system_host_resolver::resolve(asio::any_io_executor /*executor*/, const std::string& host, std::uint16_t port,
                                   handler done) const {
  try {
    // Captures copies, since the caller's host string may be gone before the lookup ends. `done`
    // is copied, not moved, so that it is still callable below if the thread cannot start; it then
    // runs on the caller's thread.
    std::thread([host, port, done] { done(look_up(host, port)); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the name counts as one that did not resolve.
    done({});
  }
}

} // namespace quenra::commands
