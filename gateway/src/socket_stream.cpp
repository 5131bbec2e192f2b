/*
 * Moves one request's bytes between the HTTP library and a client socket under time limits. Reads
 * drain the connection's unread bytes first and receive more only when none are left; what the
 * caller does not take stays in the connection. The read deadline starts at construction and the
 * write deadline at the first write, and wait_for ends at the nearer of the deadline and the
 * per-call limit.
 */
#include "socket_stream.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace quenra::gateway {
namespace {

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in4.sin_addr, text.data(), text.size());
    port = ntohs(in4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text.data(), text.size());
    port = ntohs(in6.sin6_port);
  }
  // For a family other than IPv4 and IPv6 the text stays empty and port keeps the caller's value.
  ip = text.data();
}

} // namespace

socket_stream::socket_stream(client_connection& connection, stream_limits limits)
    : m_connection(connection), m_limits(limits), m_read_deadline(clock::now() + limits.reading) {}

bool socket_stream::wait_for(short events, clock::time_point deadline) const {
  auto limit = std::min(clock::now() + m_limits.per_call, deadline);
  for (;;) {
    // Rounding up keeps a rest of 0.3 ms as a 1 ms wait; rounding down would make it 0 and give up
    // early. The rest is worked out again after each interrupted poll, so signals do not extend
    // the limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{m_connection.socket.get(), events, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    // poll also answers above 0 for an error or a hang-up; the recv or send that follows reports
    // it.
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    return false;
  }
}

bool socket_stream::is_readable() const { return !m_connection.unread().empty() || wait_for(POLLIN, m_read_deadline); }

bool socket_stream::is_writable() const {
  return wait_for(POLLOUT, m_writing ? m_write_deadline : clock::now() + m_limits.writing);
}

ssize_t socket_stream::read(char* ptr, size_t size) {
  if (m_connection.unread().empty()) {
    if (!wait_for(POLLIN, m_read_deadline)) return -1;
    std::array<char, 16384> buffer{};
    ssize_t n;
    do {
      // MSG_DONTWAIT keeps recv from blocking past the deadline if the socket has nothing to give
      // after all.
      n = ::recv(m_connection.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // 0 means the peer closed its side and -1 an error; neither touches the buffer.
    if (n <= 0) return n;
    m_connection.buffered.append(buffer.data(), static_cast<std::size_t>(n));
  }
  auto unread = m_connection.unread();
  // If 1500 bytes arrived and size is 100, this call gives 100 and later calls take the other 1400
  // without touching the socket.
  auto count = std::min(size, unread.size());
  std::memcpy(ptr, unread.data(), count);
  m_connection.consumed += count;
  return static_cast<ssize_t>(count);
}

ssize_t socket_stream::write(const char* ptr, size_t size) {
  if (!m_writing) {
    m_writing = true;
    m_write_deadline = clock::now() + m_limits.writing;
  }
  for (;;) {
    // May send only part of the data; the caller goes on from the returned count. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(m_connection.socket.get(), ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(POLLOUT, m_write_deadline)) return -1;
  }
}

void socket_stream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(m_connection.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
    address_of(address, ip, port);
}

void socket_stream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(m_connection.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
    address_of(address, ip, port);
}

} // namespace quenra::gateway
