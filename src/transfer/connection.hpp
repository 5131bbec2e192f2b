#pragma once

#include "transfer/gateway_target.hpp"
#include "transfer/http1.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/strand.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quenra::transfer {

using strand = asio::strand<asio::any_io_executor>;

// One keep-alive HTTP/1.1 connection to a gateway, opened on first use and again after the
// server closed it. Every call runs on `executor` (a strand), so close() posted there is safe.
class gateway_connection {
public:
  // `tls` is needed only for an https gateway.
  gateway_connection(strand executor, gateway_target target, std::shared_ptr<asio::ssl::context> tls);
  gateway_connection(const gateway_connection&) = delete;
  gateway_connection& operator=(const gateway_connection&) = delete;

  // POSTs `body` to the gateway path `path`; the answer, or none when the connection failed.
  asio::awaitable<std::optional<http_answer>> post(std::string_view path, std::string_view body,
                                                   const header_list& headers);
  // Ends the connection; a call in flight ends with no answer.
  void close();

private:
  asio::awaitable<bool> open();
  template <class Stream>
  asio::awaitable<std::optional<http_answer>> exchange(Stream& stream, const std::string& request);

  strand m_executor;
  gateway_target m_target;
  std::shared_ptr<asio::ssl::context> m_tls_context;
  std::optional<asio::ip::tcp::socket> m_plain;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> m_tls;
  std::string m_buffer; // bytes read past the last answer
  bool m_closed = false;
};

// A client context that verifies the peer against the system's authorities.
std::shared_ptr<asio::ssl::context> verifying_tls_context();

} // namespace quenra::transfer
