#pragma once
// The HTTP library's view of one request on a client connection: reads take the bytes the
// gate already holds, then the socket; every wait has a per-call timeout and a deadline for
// the whole request, so a slow client cannot hold a worker for long.
#include <chrono>
#include <string>

#include <httplib.h>

#include "client_connection.hpp"

namespace quenra::gateway {

struct stream_limits {
  std::chrono::milliseconds per_call{5000}; // one read or write
  std::chrono::milliseconds reading{30000}; // the rest of a request the gate did not wait for
  std::chrono::milliseconds writing{30000}; // the whole answer, from its first byte
};

class socket_stream final : public httplib::Stream {
public:
  socket_stream(client_connection& connection, stream_limits limits);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return m_connection.socket.get(); }

private:
  using clock = std::chrono::steady_clock;
  bool wait_for(short events, clock::time_point deadline) const;

  client_connection& m_connection;
  stream_limits m_limits;
  clock::time_point m_read_deadline;
  clock::time_point m_write_deadline{};
  bool m_writing = false;
};

} // namespace quenra::gateway
