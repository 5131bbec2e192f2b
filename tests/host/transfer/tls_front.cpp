/*
 * Terminates TLS for each client it accepts and relays the plain HTTP inside to a port on
 * 127.0.0.1. The constructor sets up the listener and starts one thread on m_io; accept_all then
 * runs serve for each connection, which does the handshake and carries requests forward while
 * answers_back carries answers the other way. Both hold the same relay through a shared_ptr, and
 * whichever stops first closes both sockets, which ends the other's pending operation. Connection
 * work stays on the m_io thread, so sockets and m_closers need no lock; drop_connections posts to
 * that thread.
 */
#include "tls_front.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <memory>
#include <string>

namespace quenra::test_support {
namespace {

using asio::ip::tcp;
// A failure arrives as the first element of the awaited tuple, not as an exception, so a coroutine
// can close its relay before it ends.
constexpr auto nothrow = asio::experimental::as_tuple(asio::use_awaitable);

struct relay {
  asio::ssl::stream<tcp::socket> client;
  tcp::socket upstream;
  relay(tcp::socket socket, asio::ssl::context& context)
      : client(std::move(socket), context), upstream(client.get_executor()) {}
  // Closes without a TLS shutdown exchange. Both directions may call it, so a second close must be
  // harmless and its error is dropped.
  void close() {
    asio::error_code ignored;
    client.lowest_layer().close(ignored);
    upstream.close(ignored);
  }
};

// `name` must be lower case, as only the line's characters are lowered. The colon must follow
// directly: "Host: a" matches "host", "Hostname: a" does not.
bool starts_with_name(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(),
                    [](char lower, char given) { return std::tolower(static_cast<unsigned char>(given)) == lower; });
}

// The request head with its Host line replaced; `body` gets the Content-Length (0 without one).
std::string rewrite_head(std::string_view head, const std::string& host, std::size_t& body) {
  std::string out;
  body = 0;
  std::size_t at = 0;
  while (at < head.size()) {
    // The head must end with the CRLF of its last header line, as serve passes it, so this search
    // finds an end for each line.
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (starts_with_name(line, "host")) {
      out += "Host: " + host + "\r\n";
      continue;
    }
    // The name has 14 characters and the colon is the fifteenth, so "Content-Length: 42" leaves "
    // 42", whose space stoul skips.
    if (starts_with_name(line, "content-length")) body = std::stoul(std::string(line.substr(15)));
    out.append(line).append("\r\n");
  }
  return out;
}

asio::awaitable<void> answers_back(std::shared_ptr<relay> link) {
  std::array<char, 65536> block;
  for (;;) {
    auto [read_error, got] = co_await link->upstream.async_read_some(asio::buffer(block), nothrow);
    if (read_error) break;
    auto [write_error, written] = co_await asio::async_write(link->client, asio::buffer(block.data(), got), nothrow);
    if (write_error) break;
  }
  link->close();
}

asio::awaitable<void> serve(std::shared_ptr<relay> link, int upstream_port, std::atomic<int>& handshakes) {
  auto [handshake_error] = co_await link->client.async_handshake(asio::ssl::stream_base::server, nothrow);
  if (handshake_error) co_return link->close();
  ++handshakes;
  const tcp::endpoint upstream(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(upstream_port));
  auto [connect_error] = co_await link->upstream.async_connect(upstream, nothrow);
  if (connect_error) co_return link->close();
  // As a reverse proxy before a node does: a request or answer's last segment goes at once, not
  // after the peer's delayed acknowledgement of the one before.
  std::error_code ignored;
  link->upstream.set_option(tcp::no_delay(true), ignored);
  link->client.next_layer().set_option(tcp::no_delay(true), ignored);
  // Started only once the upstream is connected, since it reads from there at once; its own
  // shared_ptr keeps the relay alive.
  asio::co_spawn(link->client.get_executor(), answers_back(link), asio::detached);
  const std::string host = "127.0.0.1:" + std::to_string(upstream_port);
  std::string pending;
  // Body bytes of the current request still to come, kept across reads so that body data is never
  // searched for a head.
  std::size_t body_left = 0;
  std::array<char, 65536> block;
  for (;;) {
    auto [read_error, got] = co_await link->client.async_read_some(asio::buffer(block), nothrow);
    if (read_error) break;
    pending.append(block.data(), got);
    std::string out;
    // Uses up what has arrived, which may be part of a request or several. With a Content-Length
    // of 10 and 4 body bytes here, the head and those 4 go out, body_left becomes 6 and the next
    // read continues the body.
    for (;;) {
      if (body_left > 0) {
        const std::size_t take = std::min(body_left, pending.size());
        out.append(pending, 0, take);
        pending.erase(0, take);
        body_left -= take;
        if (body_left > 0) break;
      }
      const std::size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) break;
      // The view into `pending` must be used before the erase below. Passing end + 2 keeps the
      // last header's CRLF; the blank line is added back here.
      out += rewrite_head(std::string_view(pending).substr(0, end + 2), host, body_left) + "\r\n";
      pending.erase(0, end + 4);
    }
    auto [write_error, written] = co_await asio::async_write(link->upstream, asio::buffer(out), nothrow);
    if (write_error) break;
  }
  link->close();
}

asio::awaitable<void> accept_all(tcp::acceptor& acceptor, asio::ssl::context& context, int upstream_port,
                                 std::atomic<int>& handshakes, std::vector<std::function<void()>>& closers) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(nothrow);
    if (error) co_return;
    auto link = std::make_shared<relay>(std::move(socket), context);
    // A weak pointer, so that the list does not keep a finished connection's sockets alive.
    closers.emplace_back([weak = std::weak_ptr<relay>(link)] {
      if (auto open = weak.lock()) open->close();
    });
    asio::co_spawn(acceptor.get_executor(), serve(link, upstream_port, handshakes), asio::detached);
  }
}

} // namespace

tls_front::tls_front(int upstream_port, const key_pair_files& certificate) : m_upstream_port(upstream_port) {
  m_context.use_certificate_chain_file(certificate.certificate.string());
  m_context.use_private_key_file(certificate.key.string(), asio::ssl::context::pem);
  // Port 0 lets the system choose a free port, which can be read back only after the bind.
  const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  m_acceptor.open(local.protocol());
  m_acceptor.bind(local);
  m_acceptor.listen();
  m_port = m_acceptor.local_endpoint().port();
  asio::co_spawn(m_io, accept_all(m_acceptor, m_context, m_upstream_port, m_handshakes, m_closers), asio::detached);
  // Started last: a certificate or bind error throws before there is a thread to join.
  m_thread = std::thread([this] { m_io.run(); });
}

// Must not be called on the m_io thread, which would then wait for itself. The wait also keeps
// `done` alive while the posted handler refers to it.
void tls_front::drop_connections() {
  std::promise<void> done;
  asio::post(m_io, [this, &done] {
    for (auto& close : m_closers) close();
    m_closers.clear();
    done.set_value();
  });
  done.get_future().wait();
}

tls_front::~tls_front() {
  // Stopping makes run() return despite open connections; the join must come before the members
  // that thread uses are destroyed.
  m_io.stop();
  m_thread.join();
}

} // namespace quenra::test_support
