/*
 * Carries the page's GET and POST calls to an allowed gateway, reusing idle connections where it
 * can. request() checks a call, counts it in flight and starts run() on the connection's strand;
 * run() sends, reads, tries once more if a reused connection fails, and hands a connection that
 * stays open to keep() before answering. Pools, counters and the closing flag are shared between
 * threads under m_mutex, while a connection is used on its own strand. Each started call must
 * reach finished() once, or its place stays taken.
 */
#include "transfer/gateway_client.hpp"

#include "transfer/secret.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>

namespace quenra::transfer {
namespace {

// The cast stops UTF-8 bytes from 0x80 up from comparing as negative, and so as below 0x20, where
// char is signed.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// What a time limit acts on: the connection the call is on now.
struct call_deadline {
  bool passed = false;
  // Replaced with each attempt, so the timer closes the connection now in use. Timer and call
  // share one strand, so neither field needs a lock.
  std::shared_ptr<gateway_connection> connection;
};

} // namespace

struct gateway_client::pooled {
  strand executor;
  std::shared_ptr<gateway_connection> connection;
  bool used = false; // it carried an answer, so the server may have closed it since

  // Posted to the strand because callers may be on another thread; the handler's own copy keeps
  // the connection alive after the pool lets go of it.
  void close() {
    asio::post(executor, [connection = connection] { connection->close(); });
  }
};

gateway_client::gateway_client(std::function<asio::any_io_executor()> runtime, std::vector<std::string> allowed_origins)
    : m_runtime(std::move(runtime)), m_allowed(std::move(allowed_origins)) {}

void gateway_client::request(gateway_call call, gateway_reply_handler answer) {
  // Used only before m_in_flight is raised, so a refused call owes no finished().
  const auto refuse = [&call, &answer](std::string_view text) {
    wipe_secret(call.token);
    answer(commands::fail(std::string(text)));
  };
  auto target = resolve_gateway(call.gateway, m_allowed);
  if (!target.ok()) return refuse(target.error());
  if (call.method != "GET" && call.method != "POST") return refuse(bad_gateway_method);
  // A space would end the target early in the request line, and a line break would start a new
  // header.
  if (!call.path.starts_with('/') || call.path.starts_with("//") || has_control_character(call.path) ||
      call.path.find(' ') != std::string::npos) {
    return refuse(same_gateway_path);
  }
  if (has_control_character(call.token)) return refuse(bad_header_value);
  // A limit of 0 becomes 1 ms, and one of 300000 ms becomes 120000.
  call.limit = std::clamp(call.limit, std::chrono::milliseconds(1), longest_gateway_call);

  std::shared_ptr<pooled> slot;
  {
    const std::lock_guard lock(m_mutex);
    // Check and increment share one lock: with 15 calls running, only one of two callers gets the
    // 16th place.
    if (m_closing || m_in_flight >= max_gateway_calls_in_flight) return refuse(too_many_gateway_calls);
    ++m_in_flight;
    if (target.value().tls && !m_tls) m_tls = verifying_tls_context();
    slot = take_idle(target.value().origin);
  }
  if (!slot) {
    strand executor = asio::make_strand(m_runtime());
    auto connection = std::make_shared<gateway_connection>(executor, target.value(), m_tls);
    slot = std::make_shared<pooled>(pooled{executor, std::move(connection)});
  }
  // Copied out first, because the call below moves slot and the order in which arguments are
  // evaluated is not fixed.
  strand executor = slot->executor;
  asio::co_spawn(
      executor, run(shared_from_this(), std::move(target.value()), std::move(call), std::move(slot), std::move(answer)),
      asio::detached);
}

asio::awaitable<void> gateway_client::run(std::shared_ptr<gateway_client> self, gateway_target target,
                                          gateway_call call, std::shared_ptr<pooled> slot,
                                          gateway_reply_handler answer) {
  header_list headers{{"Accept", "application/json"}};
  if (call.method == "POST") headers.emplace_back("Content-Type", "application/json");
  if (!call.token.empty()) {
    headers.emplace_back("Authorization", "Bearer " + call.token);
    headers.emplace_back("X-Quenra-Auth", call.token);
  }
  // The headers hold the token from here on and are wiped once the attempts are over.
  wipe_secret(call.token);

  // Shared with the timer's handler, which may still run after this coroutine has ended.
  auto deadline = std::make_shared<call_deadline>();
  asio::steady_timer timer(slot->executor, call.limit);
  timer.async_wait([deadline](const asio::error_code& error) {
    if (error) return;
    deadline->passed = true;
    if (deadline->connection) deadline->connection->close();
  });

  std::optional<http_answer> reply;
  for (int attempt = 0; attempt < 2 && !reply && !deadline->passed; ++attempt) {
    // A kept connection the server has closed meanwhile fails before any answer: the call goes
    // once more on a new one. The gateway replays a tool call's key, and reads change nothing.
    if (attempt == 1) {
      // A connection that never carried an answer cannot have gone stale between calls, so its
      // failure is final.
      if (!slot->used) break;
      auto fresh = std::make_shared<gateway_connection>(slot->executor, target, self->m_tls);
      slot = std::make_shared<pooled>(pooled{slot->executor, std::move(fresh)});
    }
    deadline->connection = slot->connection;
    const bool written = co_await slot->connection->send(call.method, call.path, call.body, headers);
    if (written) reply = co_await slot->connection->receive();
  }
  timer.cancel();
  for (auto& [name, value] : headers) wipe_secret(value);

  commands::result<gateway_reply> outcome = commands::fail(std::string(gateway_call_aborted));
  if (reply) {
    slot->used = true;
    outcome = gateway_reply{reply->status, std::move(reply->reason), std::string(reply->header("Content-Type")),
                            std::move(reply->body)};
    if (reply->keep_alive) {
      self->keep(target.origin, slot);
    } else {
      slot->connection->close();
    }
  } else {
    // A passed limit keeps the aborted text; otherwise the connection last tried says why it
    // failed.
    if (!deadline->passed) outcome = commands::fail(std::string(slot->connection->failure()));
    slot->connection->close();
  }
  // The place and the connection are given back before the answer, so a handler that starts
  // another call can use both.
  self->finished();
  answer(std::move(outcome));
}

std::shared_ptr<gateway_client::pooled> gateway_client::take_idle(const std::string& origin) {
  const auto pool = m_pools.find(origin);
  if (pool == m_pools.end() || pool->second.idle.empty()) return nullptr;
  auto slot = std::move(pool->second.idle.back());
  pool->second.idle.pop_back();
  pool->second.last_use = ++m_uses;
  return slot;
}

void gateway_client::keep(const std::string& origin, std::shared_ptr<pooled> slot) {
  const std::lock_guard lock(m_mutex);
  auto& pool = m_pools[origin];
  pool.last_use = ++m_uses;
  // Once close_all() has emptied the pools, a connection that comes back is closed here instead of
  // being kept.
  if (m_closing || pool.idle.size() >= max_idle_connections_per_gateway) {
    slot->close();
  } else {
    pool.idle.push_back(std::move(slot));
  }
  if (m_pools.size() <= max_pooled_gateways) return;
  // One call adds at most one gateway, so dropping one is enough. The pool just used has the
  // highest last_use and is not picked.
  const auto oldest = std::min_element(m_pools.begin(), m_pools.end(), [](const auto& a, const auto& b) {
    return a.second.last_use < b.second.last_use;
  });
  for (auto& idle : oldest->second.idle) idle->close();
  m_pools.erase(oldest);
}

void gateway_client::finished() {
  const std::lock_guard lock(m_mutex);
  --m_in_flight;
}

void gateway_client::close_all() {
  const std::lock_guard lock(m_mutex);
  m_closing = true;
  for (auto& [origin, pool] : m_pools) {
    for (auto& idle : pool.idle) idle->close();
  }
  m_pools.clear();
}

std::size_t gateway_client::idle_connections() {
  const std::lock_guard lock(m_mutex);
  std::size_t count = 0;
  for (const auto& [origin, pool] : m_pools) count += pool.idle.size();
  return count;
}

} // namespace quenra::transfer
