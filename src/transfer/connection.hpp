#pragma once

#include "transfer/gateway_target.hpp"
#include "transfer/http1.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenra::transfer {

using strand = asio::strand<asio::any_io_executor>;

// How long one step on the connection may take: resolving, connecting, the TLS handshake, writing
// one request, reading one answer. A gateway that stops answering ends the call after this long.
inline constexpr std::chrono::seconds gateway_io_deadline{30};

// One keep-alive HTTP/1.1 connection to a gateway, opened on first use and again after the
// server closed it. Every call runs on `executor` (a strand), so close() posted there is safe.
class gateway_connection {
public:
  // `tls` is needed only for an https gateway.
  gateway_connection(strand executor, gateway_target target, std::shared_ptr<asio::ssl::context> tls,
                     std::chrono::milliseconds deadline = gateway_io_deadline);
  gateway_connection(const gateway_connection&) = delete;
  gateway_connection& operator=(const gateway_connection&) = delete;

  // Sends a POST of `body` to the gateway path `path`, opening the connection when needed;
  // false when it could not be written. Its answer is the next receive()'s.
  asio::awaitable<bool> send(std::string_view path, std::string_view body, const header_list& headers);
  // The same with another method (a GET's body is empty).
  asio::awaitable<bool> send(std::string_view method, std::string_view path, std::string_view body,
                             const header_list& headers);
  // The answer to the oldest request sent and not yet answered, or none when the connection failed.
  asio::awaitable<std::optional<http_answer>> receive();
  // Ends the connection; a call in flight ends with no answer.
  void close();
  // Why the last send or receive failed, for the user: a TLS failure's reason, else the text
  // the page shows for a request that got no answer.
  std::string_view failure() const { return m_failure; }
  // The last send or receive failed because its step passed the deadline.
  bool timed_out() const { return m_timed_out; }

private:
  asio::awaitable<bool> open();
  asio::awaitable<bool> connect();
  template <class Stream>
  asio::awaitable<bool> write(Stream& stream, std::string_view head, std::string_view body);
  template <class Stream>
  asio::awaitable<std::optional<http_answer>> read(Stream& stream);
  void drop(); // forgets the stream: the next send opens a new one
  // Starts the deadline of the next step: when it passes, the socket is closed under that step.
  void arm();
  void disarm();

  strand m_executor;
  gateway_target m_target;
  std::shared_ptr<asio::ssl::context> m_tls_context;
  std::optional<asio::ip::tcp::resolver> m_resolver; // while opening
  std::optional<asio::ip::tcp::socket> m_connecting; // while opening
  std::optional<asio::ip::tcp::socket> m_plain;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> m_tls;
  std::string m_buffer;      // bytes read past the last answer
  std::vector<char> m_block; // what each read lands in, kept for the connection's life
  bool m_closed = false;
  bool m_write_failed = false; // the stream is kept only for the answers still owed on it
  std::string_view m_failure;
  std::chrono::milliseconds m_deadline_length;
  asio::steady_timer m_deadline;
  std::uint64_t m_step = 0; // which step the deadline is armed for
  bool m_armed = false;
  bool m_timed_out = false;
};

// A client context that verifies the peer against the system's authorities.
std::shared_ptr<asio::ssl::context> verifying_tls_context();

} // namespace quenra::transfer
