#pragma once
// The gateway's HTTP server: it accepts connections itself and hands them to a connection gate,
// which holds each socket until a whole request has come; a fixed pool of workers answers
// requests, not connections, through the router, and gives the connection back to the gate.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "atomic_file.hpp"
#include "connection_gate.hpp"
#include "http_message.hpp"
#include "http_router.hpp"
#include "outcome.hpp"
#include "worker_pool.hpp"

namespace quenra::gateway {

struct connection_limits {
  gate_limits gate;
  std::chrono::milliseconds write_call{5000};   // one wait for room to write
  std::chrono::milliseconds write_whole{30000}; // the whole answer, from its first byte
  std::size_t workers = 16;
  std::size_t max_requests_per_connection = 100000;
  int listen_backlog = 1024;
};

class gated_server {
public:
  gated_server(connection_limits limits, const http_router& router);
  ~gated_server();
  gated_server(const gated_server&) = delete;
  gated_server& operator=(const gated_server&) = delete;

  // Listens on `address` (IPv4) and `port` (0: any free one); answers the port.
  outcome<int> bind(const std::string& address, int port);
  // Accepts until stop(), then closes every connection; false when accepting failed.
  bool serve();
  // From any thread.
  void stop();

private:
  void answer(std::shared_ptr<client_connection> connection);
  void finish();

  connection_limits m_limits;
  const http_router& m_router;
  unique_fd m_listener;
  unique_fd m_wakeup; // eventfd: stop() wakes the accept loop
  std::atomic<bool> m_stopping{false};
  std::unique_ptr<worker_pool> m_workers;
  std::unique_ptr<connection_gate> m_gate;
};

} // namespace quenra::gateway
