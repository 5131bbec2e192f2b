#include "transfer/connection.hpp"

#include "transfer/tls_failure.hpp"
#include "transfer/tool_call.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

namespace quenra::transfer {
namespace {

// Errors as values: every step answers (error, result...) instead of throwing.
constexpr auto nothrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t read_block_bytes = 65536;

} // namespace

gateway_connection::gateway_connection(strand executor, gateway_target target, std::shared_ptr<asio::ssl::context> tls,
                                       std::chrono::milliseconds deadline)
    : m_executor(std::move(executor)),
      m_target(std::move(target)),
      m_tls_context(std::move(tls)),
      m_block(read_block_bytes),
      m_failure(network_failure),
      m_deadline_length(deadline),
      m_deadline(m_executor) {}

void gateway_connection::arm() {
  m_deadline.expires_after(m_deadline_length);
  const std::uint64_t step = ++m_step;
  m_armed = true;
  m_deadline.async_wait([this, step](const asio::error_code& error) {
    // Disarmed, or the step it was armed for already ended (its expiry was queued meanwhile).
    if (error || !m_armed || step != m_step) return;
    m_timed_out = true;
    asio::error_code ignored;
    if (m_resolver) m_resolver->cancel();
    if (m_connecting) m_connecting->close(ignored);
    if (m_plain) m_plain->close(ignored);
    if (m_tls) m_tls->lowest_layer().close(ignored);
  });
}

void gateway_connection::disarm() {
  m_armed = false;
  m_deadline.cancel();
}

std::shared_ptr<asio::ssl::context> verifying_tls_context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

asio::awaitable<bool> gateway_connection::open() {
  m_failure = network_failure;
  m_plain.reset();
  m_tls.reset();
  m_buffer.clear();
  arm();
  const bool opened = co_await connect();
  disarm();
  m_resolver.reset();
  m_connecting.reset();
  co_return opened && !m_closed;
}

asio::awaitable<bool> gateway_connection::connect() {
  m_resolver.emplace(m_executor);
  auto [resolve_error, endpoints] =
      co_await m_resolver->async_resolve(m_target.host, std::to_string(m_target.port), nothrow);
  if (resolve_error || m_closed || m_timed_out) co_return false;
  m_connecting.emplace(m_executor);
  auto [connect_error, endpoint] = co_await asio::async_connect(*m_connecting, endpoints, nothrow);
  if (connect_error || m_closed || m_timed_out) co_return false;
  m_connecting->set_option(asio::ip::tcp::no_delay(true));
  if (!m_target.tls) {
    m_plain.emplace(std::move(*m_connecting));
    co_return true;
  }
  if (!m_tls_context) co_return false;
  m_tls.emplace(std::move(*m_connecting), *m_tls_context);
  m_tls->set_verify_mode(asio::ssl::verify_peer);
  if (!expect_peer_name(m_tls->native_handle(), m_target.host)) {
    m_tls.reset();
    co_return false;
  }
  auto [handshake_error] = co_await m_tls->async_handshake(asio::ssl::stream_base::client, nothrow);
  if (handshake_error || m_closed || m_timed_out) {
    // Nothing was written yet: the token never left. Say why, not just that it failed.
    if (handshake_error && !m_timed_out) m_failure = tls_failure_text(m_tls->native_handle(), handshake_error);
    m_tls.reset();
    co_return false;
  }
  co_return true;
}

template <class Stream>
asio::awaitable<bool> gateway_connection::write(Stream& stream, std::string_view head, std::string_view body) {
  // One gathered write: the body is sent from where it lies, not copied behind the head.
  const std::array<asio::const_buffer, 2> request{asio::buffer(head), asio::buffer(body)};
  auto [write_error, written] = co_await asio::async_write(stream, request, nothrow);
  co_return !write_error;
}

template <class Stream>
asio::awaitable<std::optional<http_answer>> gateway_connection::read(Stream& stream) {
  answer_reader reader;
  if (!m_buffer.empty()) {
    const std::size_t used = reader.feed(m_buffer);
    m_buffer.erase(0, used);
  }
  while (reader.current() == answer_reader::state::more) {
    auto [read_error, got] = co_await stream.async_read_some(asio::buffer(m_block), nothrow);
    if (read_error) {
      if (read_error == asio::error::eof || read_error == asio::ssl::error::stream_truncated) reader.end_of_stream();
      if (reader.current() != answer_reader::state::done) co_return std::nullopt;
      break;
    }
    const std::string_view fresh(m_block.data(), got);
    const std::size_t used = reader.feed(fresh);
    if (used < fresh.size()) m_buffer.append(fresh.substr(used));
  }
  if (reader.current() != answer_reader::state::done) co_return std::nullopt;
  co_return std::move(reader.answer());
}

void gateway_connection::drop() {
  m_plain.reset();
  m_tls.reset();
  m_buffer.clear();
  m_write_failed = false;
}

asio::awaitable<bool> gateway_connection::send(std::string_view path, std::string_view body,
                                               const header_list& headers) {
  co_return co_await send("POST", path, body, headers);
}

asio::awaitable<bool> gateway_connection::send(std::string_view method, std::string_view path, std::string_view body,
                                               const header_list& headers) {
  m_timed_out = false;
  if (m_closed) co_return false;
  if (m_write_failed) drop();
  if (!m_plain && !m_tls && !(co_await open())) co_return false;
  const std::string head =
      request_head(method, m_target.base_path + std::string(path), m_target.host_header, headers, body.size());
  // Each co_await stands alone: GCC 12 mishandles one inside a conditional expression.
  bool written = false;
  arm();
  if (m_tls) {
    written = co_await write(*m_tls, head, body);
  } else {
    written = co_await write(*m_plain, head, body);
  }
  disarm();
  // The answers to calls written before this one may already be here: the stream stays for them
  // to be read (a gateway that closed has answered those calls), and the next send opens a new one.
  if (!written) m_write_failed = true;
  co_return written;
}

asio::awaitable<std::optional<http_answer>> gateway_connection::receive() {
  if (m_closed || (!m_plain && !m_tls)) co_return std::nullopt;
  std::optional<http_answer> answer;
  arm();
  if (m_tls) {
    answer = co_await read(*m_tls);
  } else {
    answer = co_await read(*m_plain);
  }
  disarm();
  // A failed read or an answer that ends the connection: the next call opens a new one.
  if (!answer || !answer->keep_alive) drop();
  co_return answer;
}

void gateway_connection::close() {
  m_closed = true;
  disarm();
  asio::error_code ignored;
  if (m_resolver) m_resolver->cancel();
  if (m_connecting) m_connecting->close(ignored);
  if (m_plain) m_plain->close(ignored);
  if (m_tls) m_tls->lowest_layer().close(ignored);
}

} // namespace quenra::transfer
