/*
 * One thread runs an epoll loop over the sockets that have no whole request yet; other threads
 * reach it through a mutex-guarded list and an eventfd that wakes it. Each round reads the sockets
 * with input, tries to settle them, then takes in newcomers and closes entries past their
 * deadline. Settling parses the header once, waits for the body its framing calls for, and passes
 * the connection to the ready handler on this same thread, with the request at the front of the
 * buffer. By then the connection has left the epoll set and the map, and it returns only through
 * admit().
 */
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

// Closed covers end of stream and hard errors, and in drop_available() also a client that sent too
// much.
enum class drained { open, closed };

// Reads what the socket holds without blocking.
drained read_available(client_connection& connection, std::size_t limit) {
  std::array<char, 16384> buffer{};
  // The limit is tested before each read, so the buffer can pass it by almost one block. The rest
  // stays in the kernel, and the level-triggered epoll set reports the socket again.
  while (connection.buffered.size() < limit) {
    ssize_t n = ::recv(connection.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      connection.buffered.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return drained::open;
    // Bytes appended before the end of stream stay in the buffer, so the caller can still settle a
    // request that came with it.
    return drained::closed;
  }
  return drained::open;
}

// Reads and drops what the socket holds; past `limit` bytes in all the connection is given up.
drained drop_available(client_connection& connection, std::size_t& dropped, std::size_t limit) {
  std::array<char, 16384> buffer{};
  for (;;) {
    ssize_t n = ::recv(connection.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      // The count lives in the caller's entry, so it adds up over all rounds of the loop.
      if (dropped > limit) return drained::closed;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return drained::open;
    return drained::closed;
  }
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
  // Started last, because run() uses the epoll set, the eventfd and the other members at once.
  m_thread = std::thread([this] { run(); });
}

connection_gate::~connection_gate() { stop(); }

void connection_gate::wake() {
  // The eventfd adds up its writes, so several wakes before the next read merge into one. A write
  // that fails because the counter is full loses nothing, as the descriptor is readable then
  // anyway.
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
  // Must not run on the gate's own thread, which is also where the ready handler runs: a thread
  // cannot join itself.
  if (m_thread.joinable()) m_thread.join();
}

void connection_gate::forget(int fd) {
  ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
  // May drop the last reference and so close the socket, which is why the epoll removal comes
  // first. References to the entry are dangling afterwards.
  m_waiting.erase(fd);
}

void connection_gate::take_admitted() {
  std::vector<std::shared_ptr<client_connection>> admitted;
  {
    std::lock_guard lock(m_mutex);
    // Swapping the list out means settle() and the ready handler run without the mutex, so a
    // handler may call admit() without deadlock.
    admitted.swap(m_admitted);
  }
  auto now = clock::now();
  for (auto& connection : admitted) {
    int fd = connection->socket.get();
    if (m_waiting.size() >= m_limits.max_waiting) continue; // full: the newcomer is closed
    bool started = !connection->buffered.empty();
    waiting entry;
    entry.connection = std::move(connection);
    // A connection that brings bytes along is already inside a request and gets the header time,
    // 10 s by default, instead of the 5 s idle time.
    entry.deadline = now + (started ? m_limits.header : m_limits.idle);
    entry.started = started;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) continue;
    auto [it, added] = m_waiting.emplace(fd, std::move(entry));
    // Bytes of a pipelined request may already be here.
    if (added && started) settle(fd, it->second);
  }
}

// Answers on the gate's thread but keeps the entry: from here on run() sends its input to
// drop_available(), until the client closes, linger_bytes is passed or the new deadline comes.
// Later bytes do not extend that deadline.
void connection_gate::refuse(waiting& entry, int status, const std::string& reason, const std::string& origin) {
  int fd = entry.connection->socket.get();
  auto answer = refusal_answer(status, reason, origin);
  // A fresh socket's send buffer takes a short answer whole; a client that cannot take even
  // that has nothing to wait for.
  [[maybe_unused]] auto sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Closing while the client still sends would reset the connection and could wipe the answer
  // before it is read: drop what comes for a short while instead.
  entry.refused = true;
  entry.connection->buffered.clear();
  entry.deadline = clock::now() + m_limits.linger;
}

void connection_gate::dispatch(int fd, waiting& entry, std::size_t request_size) {
  entry.connection->request_size = request_size;
  // Moved out before forget() erases the entry, which could otherwise close the socket. The size
  // is stored earlier still, since the connection belongs to the handler once it is called.
  auto ready = std::move(entry.connection);
  forget(fd);
  m_on_ready(std::move(ready));
}

// Runs after each read on whatever the buffer holds so far. When it returns gone the entry has
// been erased and must not be touched; a refusal returns waiting, because the entry lingers.
connection_gate::settled connection_gate::settle(int fd, waiting& entry) {
  auto& connection = *entry.connection;
  auto now = clock::now();
  if (!entry.head) {
    auto head = read_request_head(connection.buffered, m_limits.framing);
    switch (head.verdict) {
    case request_head::state::incomplete:
      // The header time starts at the first byte and is not renewed by later ones, so a trickle of
      // bytes cannot stretch it.
      if (!entry.started && !connection.buffered.empty()) {
        entry.started = true;
        entry.deadline = now + m_limits.header;
      }
      return settled::waiting;
    case request_head::state::refused:
      refuse(entry, head.status, head.reason, head.origin);
      return settled::waiting;
    case request_head::state::ready:
      entry.started = true;
      entry.deadline = now + m_limits.body;
      if (head.body == body_framing::chunked) entry.chunks = std::make_unique<chunked_decoder>(m_limits.framing);
      entry.head = std::move(head);
      // Falls through to the body check in the same call: a request that arrived in one piece is
      // dispatched without another event.
      break;
    }
  }
  const auto& head = *entry.head;
  // A view into the buffer; the erase in the chunked case removes only bytes behind it.
  std::string_view header = std::string_view(connection.buffered).substr(0, head.header_size);
  bool body_in = false;
  std::string rebuilt;
  switch (head.body) {
  case body_framing::none:
  case body_framing::length: {
    // With a header of 200 bytes and a length of 50, size is 250; if 300 bytes are buffered, the
    // last 50 belong to the next request and stay behind it.
    auto size = head.header_size + head.content_length;
    body_in = connection.buffered.size() >= size;
    if (body_in && !head.needs_rebuilding()) {
      dispatch(fd, entry, size);
      return settled::gone;
    }
    if (body_in)
      rebuilt = rebuilt_request(header, head,
                                std::string_view(connection.buffered).substr(head.header_size, head.content_length));
    break;
  }
  case body_framing::chunked: {
    // The decoder keeps its state between calls and reports how many bytes it used. With a
    // 200-byte header and 1000 bytes buffered, taking 700 leaves the header and 100 bytes for the
    // next call or the next request.
    auto taken = entry.chunks->feed(std::string_view(connection.buffered).substr(head.header_size));
    connection.buffered.erase(head.header_size, taken); // decoded: the raw bytes go
    if (entry.chunks->state() == chunked_decoder::step::refused) {
      refuse(entry, entry.chunks->status(), entry.chunks->reason(), head.origin);
      return settled::waiting;
    }
    body_in = entry.chunks->state() == chunked_decoder::step::done;
    if (body_in) rebuilt = rebuilt_request(header, head, entry.chunks->body());
    break;
  }
  }
  if (!body_in) {
    // Reached only while the body is incomplete, so a client that sent it along gets no interim
    // answer. The flag keeps later rounds from repeating it, and a partial send ends the
    // connection.
    if (head.expect_continue && !entry.continue_sent) {
      constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      entry.continue_sent = true;
      if (::send(fd, go_on.data(), go_on.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(go_on.size())) {
        forget(fd);
        return settled::gone;
      }
    }
    return settled::waiting;
  }
  // What follows the request (pipelined bytes) stays behind it.
  auto consumed = head.body == body_framing::chunked ? head.header_size : head.header_size + head.content_length;
  // Taken before the pipelined bytes are appended: forget_request() later erases exactly this
  // many, which may differ from the size received.
  auto size = rebuilt.size();
  rebuilt.append(std::string_view(connection.buffered).substr(consumed));
  connection.buffered = std::move(rebuilt);
  dispatch(fd, entry, size);
  return settled::gone;
}

void connection_gate::close_expired() {
  auto now = clock::now();
  // Collected first, because forget() erases from the map this loop walks.
  std::vector<int> expired;
  for (const auto& [fd, entry] : m_waiting)
    if (entry.deadline <= now) expired.push_back(fd);
  for (int fd : expired) forget(fd);
}

void connection_gate::run() {
  std::array<epoll_event, 64> events{};
  for (;;) {
    // Sleeps until the nearest deadline, at most a second: 300 ms left gives 300, a passed
    // deadline gives 0. Rounding up avoids waking just short of a deadline and spinning on zero
    // timeouts.
    auto timeout = std::chrono::milliseconds(1000);
    auto now = clock::now();
    for (const auto& [fd, entry] : m_waiting)
      timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(
                                      std::max(entry.deadline - now, clock::duration::zero())));
    // A failed wait returns -1, which skips the event loop but still lets admissions and expiry
    // run.
    int count =
        ::epoll_wait(m_epoll.get(), events.data(), static_cast<int>(events.size()), static_cast<int>(timeout.count()));
    for (int i = 0; i < count; ++i) {
      int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == m_wakeup.get()) {
        std::uint64_t value = 0;
        // Resets the counter to zero; otherwise the eventfd would stay readable and every wait
        // would return at once.
        [[maybe_unused]] auto ignored = ::read(m_wakeup.get(), &value, sizeof value);
        continue;
      }
      auto it = m_waiting.find(fd);
      if (it == m_waiting.end()) continue;
      auto& entry = it->second;
      if (entry.refused) {
        if (drop_available(*entry.connection, entry.dropped, m_limits.linger_bytes) == drained::closed) forget(fd);
        continue;
      }
      // A chunked body is decoded as it comes, so only its undecoded rest counts here.
      auto limit = m_limits.framing.max_header_bytes + m_limits.framing.max_body_bytes + 1;
      auto state = read_available(*entry.connection, limit);
      // The peer may be gone, or have sent all it will: a whole request may still be waiting.
      if (settle(fd, entry) == settled::waiting && state == drained::closed) forget(fd);
    }
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) break;
    }
    take_admitted();
    // Comes after the reads, so a request completed in this round is handed over even if its
    // deadline has just passed.
    close_expired();
  }
  for (auto& [fd, entry] : m_waiting) ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
  m_waiting.clear();
}

} // namespace quenra::gateway
