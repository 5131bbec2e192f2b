#pragma once
// The HTTP library's server with its connections kept by a connection gate: the library
// accepts and routes, the gate holds sockets until a whole request has come, and a fixed
// pool of workers answers requests, not connections.
#include <atomic>
#include <memory>

#include <httplib.h>

#include "connection_gate.hpp"
#include "socket_stream.hpp"

namespace quenra::gateway {

struct connection_limits {
  gate_limits gate;
  stream_limits stream;
  std::size_t workers = 16;
  std::size_t max_requests_per_connection = 100000;
  int listen_backlog = 1024;
};

class gated_server : public httplib::Server {
public:
  explicit gated_server(connection_limits limits);
  ~gated_server() override;

  // After a bind: the library listens with a backlog of 5, too few for a burst of clients.
  void raise_backlog();
  // listen_after_bind(), then closes what is still open once the server has stopped.
  bool serve();

private:
  bool process_and_close_socket(socket_t sock) override;
  void answer(std::shared_ptr<client_connection> connection);
  void finish();

  connection_limits m_limits;
  std::atomic<bool> m_stopping{false};
  std::unique_ptr<httplib::ThreadPool> m_workers;
  std::unique_ptr<connection_gate> m_gate;
};

} // namespace quenra::gateway
