#pragma once

#include "test_authority.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include <atomic>
#include <functional>
#include <vector>
#include <thread>

// A TLS-terminating reverse proxy of the tests' own, in front of a plain HTTP server on
// 127.0.0.1: it takes TLS on a free loopback port with the certificate it was given, and passes
// each request on with its Host header naming the server behind it (which accepts only its own
// name), answers coming back unchanged. It serves until it is destroyed.
namespace quenra::test_support {

class tls_front {
public:
  tls_front(int upstream_port, const key_pair_files& certificate);
  ~tls_front();
  tls_front(const tls_front&) = delete;
  tls_front& operator=(const tls_front&) = delete;

  int port() const { return m_port; }
  // Handshakes that completed: a client that refused the certificate completes none.
  int handshakes() const { return m_handshakes.load(); }
  // Closes every open connection, as a server does with idle keep-alive connections, and waits
  // until that is done.
  void drop_connections();

private:
  asio::ssl::context m_context{asio::ssl::context::tls_server}; // outlives the connections in m_io
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor{m_io};
  int m_upstream_port;
  int m_port = 0;
  std::atomic<int> m_handshakes = 0;
  std::vector<std::function<void()>> m_closers; // one per connection; used on m_io's thread
  std::thread m_thread;
};

} // namespace quenra::test_support
