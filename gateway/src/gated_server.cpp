#include "gated_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

namespace quenra::gateway {
namespace {

// The library's accept loop hands each socket to its task queue; the gate takes it at once,
// so the hand-over runs on the accepting thread.
class hand_over_queue final : public httplib::TaskQueue {
public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

} // namespace

gated_server::gated_server(connection_limits limits)
    : m_limits(limits),
      m_workers(std::make_unique<httplib::ThreadPool>(limits.workers)),
      m_gate(std::make_unique<connection_gate>(limits.gate, [this](std::shared_ptr<client_connection> c) {
        m_workers->enqueue([this, c] { answer(c); });
      })) {
  new_task_queue = [] {
    return new hand_over_queue(); // NOLINT(cppcoreguidelines-owning-memory): the server owns it
  };
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.gate.idle).count();
  // Only for the Keep-Alive answer header: the gate closes idle connections itself.
  set_keep_alive_timeout(seconds);
  set_keep_alive_max_count(limits.max_requests_per_connection);
}

gated_server::~gated_server() { finish(); }

void gated_server::raise_backlog() {
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, m_limits.listen_backlog);
}

bool gated_server::process_and_close_socket(socket_t sock) {
  int flags = ::fcntl(sock, F_GETFL);
  ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  m_gate->admit(std::make_shared<client_connection>(sock));
  return true;
}

void gated_server::answer(std::shared_ptr<client_connection> connection) {
  // Where a request ends is known only when the gate measured it: after one it did not (a
  // chunked body), a handler that answered without reading the body would leave it to be
  // taken for the next request.
  bool last =
      m_stopping || connection->request_size == 0 || connection->answered + 1 >= m_limits.max_requests_per_connection;
  bool closed = false;
  bool ok;
  {
    socket_stream stream(*connection, m_limits.stream);
    ok = process_request(stream, last, closed, nullptr);
  }
  connection->answered += 1;
  connection->forget_request();
  if (ok && !closed && !last) m_gate->admit(std::move(connection));
}

bool gated_server::serve() {
  bool ended_well = listen_after_bind();
  finish();
  return ended_well;
}

void gated_server::finish() {
  if (m_stopping.exchange(true)) return;
  m_gate->stop();
  m_workers->shutdown();
}

} // namespace quenra::gateway
