#pragma once
// The project's delay proxy (tests/support/delay-proxy.mjs) as a child process in front of a
// loopback gateway, so the host's engine can be measured and tested on a link with a round trip.
#include <string>

namespace quenra::test_support {

struct link_options {
  int delay_ms = 25;   // one way
  int rate_mbit = 100; // each direction
  bool raw = false;    // bytes unchanged (TLS to a server behind), else each request's Host rewritten
};

class delay_link {
public:
  // Starts the proxy towards 127.0.0.1:`target_port` and waits for it to listen; throws otherwise.
  delay_link(int target_port, link_options options);
  ~delay_link(); // SIGTERM, then wait
  delay_link(const delay_link&) = delete;
  delay_link& operator=(const delay_link&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  int port() const { return m_port; }

private:
  int m_pid = -1;
  int m_port = 0;
};

} // namespace quenra::test_support
