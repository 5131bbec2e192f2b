#include "gated_server.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "json_reply.hpp"

namespace quenra::gateway {
namespace {

using clock = std::chrono::steady_clock;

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
  ip = text.data();
}

void fill_addresses(int fd, httplib::Request& req) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    address_of(address, req.remote_addr, req.remote_port);
  length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    address_of(address, req.local_addr, req.local_port);
}

// Writes the whole answer, waiting at most `per_call` for room each time and `whole` in all: a
// client that does not read cannot hold a worker for long.
// Waits (a while at most) until the peer has every byte sent so far. A close with requests still
// unread resets the connection, and a reset throws away what the kernel has not sent yet: the
// answers before a dropped request would be lost with it, at random.
void let_answers_leave(int fd) {
  const auto give_up = clock::now() + std::chrono::milliseconds(500);
  int unsent = 0;
  while (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 && clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool send_whole(int fd, std::string_view bytes, std::chrono::milliseconds per_call, std::chrono::milliseconds whole) {
  auto deadline = clock::now() + whole;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto limit = std::min(clock::now() + per_call, deadline);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLOUT, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
  }
  return true;
}

} // namespace

gated_server::gated_server(connection_limits limits, const http_router& router)
    : m_limits(limits),
      m_router(router),
      m_wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_workers(std::make_unique<worker_pool>(limits.workers)),
      m_gate(std::make_unique<connection_gate>(limits.gate, [this](std::shared_ptr<client_connection> c) {
        m_workers->enqueue([this, c] { answer(c); });
      })) {}

gated_server::~gated_server() { finish(); }

outcome<int> gated_server::bind(const std::string& address, int port) {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failure{std::string("cannot open a socket: ") + std::strerror(errno)};
  // Reuse a port whose old connections linger, but never share it with a listener (no
  // SO_REUSEPORT): a busy port must be reported.
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &in4.sin_addr) != 1) return failure{"not an IPv4 address: " + address};
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&in4), sizeof in4) != 0 ||
      ::listen(fd.get(), m_limits.listen_backlog) != 0)
    return failure{std::strerror(errno)};
  socklen_t length = sizeof in4;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&in4), &length) != 0) return failure{std::strerror(errno)};
  m_listener = std::move(fd);
  return static_cast<int>(ntohs(in4.sin_port));
}

bool gated_server::serve() {
  bool ended_well = static_cast<bool>(m_listener);
  while (ended_well && !m_stopping) {
    std::array<pollfd, 2> fds{pollfd{m_listener.get(), POLLIN, 0}, pollfd{m_wakeup.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ended_well = false;
      break;
    }
    if (fds[1].revents != 0) break;
    int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: give the others a moment to close instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int yes = 1;
    // Small answers must not wait for delayed ACKs.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    m_gate->admit(std::make_shared<client_connection>(fd));
  }
  finish();
  return ended_well;
}

void gated_server::stop() {
  m_stopping = true;
  std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(m_wakeup.get(), &one, sizeof one);
}

void gated_server::answer(std::shared_ptr<client_connection> connection) {
  int fd = connection->socket.get();
  std::string_view whole(connection->buffered.data(), std::min(connection->request_size, connection->buffered.size()));
  httplib::Request req;
  httplib::Response res;
  bool readable = read_request(whole, req);
  if (readable) {
    fill_addresses(fd, req);
    m_router.answer(req, res);
  } else {
    reply_error(res, 400, "malformed request");
  }
  if (res.has_header(drop_connection_field)) {
    // The client sees the connection end without an answer, after the answers before it.
    let_answers_leave(fd);
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  bool last =
      m_stopping || !readable || wants_close(req) || connection->answered + 1 >= m_limits.max_requests_per_connection;
  auto idle_seconds = std::chrono::duration_cast<std::chrono::seconds>(m_limits.gate.idle).count();
  auto bytes = written_response(res, req, last,
                                keep_alive_terms{static_cast<int>(idle_seconds), m_limits.max_requests_per_connection});
  bool sent = send_whole(fd, bytes, m_limits.write_call, m_limits.write_whole);
  connection->answered += 1;
  connection->forget_request();
  if (sent && !last) m_gate->admit(std::move(connection));
}

void gated_server::finish() {
  m_stopping = true;
  m_gate->stop();
  m_workers->shutdown();
  m_listener = unique_fd();
}

} // namespace quenra::gateway
