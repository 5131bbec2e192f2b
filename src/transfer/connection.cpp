#include "transfer/connection.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

namespace quenra::transfer {
namespace {

// Errors as values: every step answers (error, result...) instead of throwing.
constexpr auto nothrow = asio::experimental::as_tuple(asio::use_awaitable);

} // namespace

gateway_connection::gateway_connection(strand executor, gateway_target target, std::shared_ptr<asio::ssl::context> tls)
    : m_executor(std::move(executor)), m_target(std::move(target)), m_tls_context(std::move(tls)) {}

std::shared_ptr<asio::ssl::context> verifying_tls_context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

asio::awaitable<bool> gateway_connection::open() {
  m_plain.reset();
  m_tls.reset();
  m_buffer.clear();
  asio::ip::tcp::resolver resolver(m_executor);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(m_target.host, std::to_string(m_target.port), nothrow);
  if (resolve_error || m_closed) co_return false;
  asio::ip::tcp::socket socket(m_executor);
  auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, nothrow);
  if (connect_error || m_closed) co_return false;
  socket.set_option(asio::ip::tcp::no_delay(true));
  if (!m_target.tls) {
    m_plain.emplace(std::move(socket));
    co_return true;
  }
  if (!m_tls_context) co_return false;
  m_tls.emplace(std::move(socket), *m_tls_context);
  m_tls->set_verify_mode(asio::ssl::verify_peer);
  m_tls->set_verify_callback(asio::ssl::host_name_verification(m_target.host));
  // The server's name for SNI; a bare address sends none.
  asio::error_code address_error;
  asio::ip::make_address(m_target.host, address_error);
  if (address_error) SSL_set_tlsext_host_name(m_tls->native_handle(), m_target.host.c_str());
  auto [handshake_error] = co_await m_tls->async_handshake(asio::ssl::stream_base::client, nothrow);
  if (handshake_error || m_closed) {
    m_tls.reset();
    co_return false;
  }
  co_return true;
}

template <class Stream>
asio::awaitable<std::optional<http_answer>> gateway_connection::exchange(Stream& stream, const std::string& request) {
  auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(request), nothrow);
  if (write_error) co_return std::nullopt;
  answer_reader reader;
  if (!m_buffer.empty()) {
    const std::size_t used = reader.feed(m_buffer);
    m_buffer.erase(0, used);
  }
  std::array<char, 65536> block{};
  while (reader.current() == answer_reader::state::more) {
    auto [read_error, got] = co_await stream.async_read_some(asio::buffer(block), nothrow);
    if (read_error) {
      if (read_error == asio::error::eof || read_error == asio::ssl::error::stream_truncated) reader.end_of_stream();
      if (reader.current() != answer_reader::state::done) co_return std::nullopt;
      break;
    }
    const std::string_view fresh(block.data(), got);
    const std::size_t used = reader.feed(fresh);
    if (used < fresh.size()) m_buffer.append(fresh.substr(used));
  }
  if (reader.current() != answer_reader::state::done) co_return std::nullopt;
  co_return std::move(reader.answer());
}

asio::awaitable<std::optional<http_answer>> gateway_connection::post(std::string_view path, std::string_view body,
                                                                     const header_list& headers) {
  if (m_closed) co_return std::nullopt;
  if (!m_plain && !m_tls && !(co_await open())) co_return std::nullopt;
  const std::string request = post_request(m_target.base_path + std::string(path), m_target.host_header, headers, body);
  std::optional<http_answer> answer;
  if (m_tls) {
    answer = co_await exchange(*m_tls, request);
  } else {
    answer = co_await exchange(*m_plain, request);
  }
  // A failed exchange or an answer that ends the connection: the next call opens a new one.
  if (!answer || !answer->keep_alive) {
    m_plain.reset();
    m_tls.reset();
    m_buffer.clear();
  }
  co_return answer;
}

void gateway_connection::close() {
  m_closed = true;
  asio::error_code ignored;
  if (m_plain) m_plain->close(ignored);
  if (m_tls) m_tls->lowest_layer().close(ignored);
}

} // namespace quenra::transfer
