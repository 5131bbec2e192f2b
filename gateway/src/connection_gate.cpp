#include "connection_gate.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "request_framing.hpp"

namespace quenra::gateway {
namespace {

enum class drained { open, closed };

// Reads what the socket holds without blocking.
drained read_available(client_connection& connection, std::size_t limit) {
  std::array<char, 16384> buffer{};
  while (connection.buffered.size() < limit) {
    ssize_t n = ::recv(connection.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      connection.buffered.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return drained::open;
    return drained::closed;
  }
  return drained::open;
}

} // namespace

connection_gate::connection_gate(gate_limits limits, ready_handler on_ready)
    : m_limits(limits),
      m_on_ready(std::move(on_ready)),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = m_wakeup.get();
  ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wakeup.get(), &event);
  m_thread = std::thread([this] { run(); });
}

connection_gate::~connection_gate() { stop(); }

void connection_gate::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(m_wakeup.get(), &one, sizeof one);
}

void connection_gate::admit(std::shared_ptr<client_connection> connection) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return; // dropping the last reference closes it
    m_admitted.push_back(std::move(connection));
  }
  wake();
}

void connection_gate::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
  }
  wake();
  if (m_thread.joinable()) m_thread.join();
}

void connection_gate::forget(int fd) {
  ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
  m_waiting.erase(fd);
}

void connection_gate::take_admitted() {
  std::vector<std::shared_ptr<client_connection>> admitted;
  {
    std::lock_guard lock(m_mutex);
    admitted.swap(m_admitted);
  }
  auto now = clock::now();
  for (auto& connection : admitted) {
    int fd = connection->socket.get();
    if (m_waiting.size() >= m_limits.max_waiting) continue; // full: the newcomer is closed
    bool started = !connection->buffered.empty();
    waiting entry{std::move(connection), now + (started ? m_limits.header : m_limits.idle), started, false};
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) continue;
    auto [it, added] = m_waiting.emplace(fd, std::move(entry));
    // Bytes of a pipelined request may already be here.
    if (added && started) settle(fd, it->second);
  }
}

void connection_gate::settle(int fd, waiting& entry) {
  auto& connection = *entry.connection;
  auto extent = measure_request(connection.buffered, m_limits.max_header_bytes, m_limits.max_body_bytes);
  auto now = clock::now();
  switch (extent.verdict) {
  case request_extent::state::incomplete:
    if (!entry.started && !connection.buffered.empty()) {
      entry.started = true;
      entry.deadline = now + m_limits.header;
    }
    return;
  case request_extent::state::awaiting_body:
    if (!entry.header_done) {
      entry.header_done = true;
      entry.started = true;
      entry.deadline = now + m_limits.body;
    }
    return;
  case request_extent::state::oversized:
    forget(fd);
    return;
  case request_extent::state::complete:
    connection.request_size = extent.size;
    break;
  case request_extent::state::hand_over:
    connection.request_size = 0;
    break;
  }
  auto ready = std::move(entry.connection);
  forget(fd);
  m_on_ready(std::move(ready));
}

void connection_gate::close_expired() {
  auto now = clock::now();
  std::vector<int> expired;
  for (const auto& [fd, entry] : m_waiting)
    if (entry.deadline <= now) expired.push_back(fd);
  for (int fd : expired) forget(fd);
}

void connection_gate::run() {
  std::array<epoll_event, 64> events{};
  for (;;) {
    auto timeout = std::chrono::milliseconds(1000);
    auto now = clock::now();
    for (const auto& [fd, entry] : m_waiting)
      timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(
                                      std::max(entry.deadline - now, clock::duration::zero())));
    int count =
        ::epoll_wait(m_epoll.get(), events.data(), static_cast<int>(events.size()), static_cast<int>(timeout.count()));
    for (int i = 0; i < count; ++i) {
      int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == m_wakeup.get()) {
        std::uint64_t value = 0;
        [[maybe_unused]] auto ignored = ::read(m_wakeup.get(), &value, sizeof value);
        continue;
      }
      auto it = m_waiting.find(fd);
      if (it == m_waiting.end()) continue;
      auto limit = m_limits.max_header_bytes + m_limits.max_body_bytes + 1;
      if (read_available(*it->second.connection, limit) == drained::closed) {
        // The peer is gone, or sent all it will: a whole request may still be waiting.
        auto extent =
            measure_request(it->second.connection->buffered, m_limits.max_header_bytes, m_limits.max_body_bytes);
        if (extent.verdict != request_extent::state::complete) {
          forget(fd);
          continue;
        }
      }
      settle(fd, it->second);
    }
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) break;
    }
    take_admitted();
    close_expired();
  }
  for (auto& [fd, entry] : m_waiting) ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
  m_waiting.clear();
}

} // namespace quenra::gateway
