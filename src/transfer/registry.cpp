#include "transfer/registry.hpp"

#include "transfer/saved_file.hpp"
#include "transfer/sha256.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <optional>

namespace quenra::transfer {

using clock = std::chrono::steady_clock;

bool byte_ranges::add(std::uint64_t start, std::uint64_t end) {
  if (start == end) return true;
  auto after = m_ranges.upper_bound(start);
  if (after != m_ranges.end() && after->first < end) return false;
  if (after != m_ranges.begin() && std::prev(after)->second > start) return false;
  const bool joins_after = after != m_ranges.end() && after->first == end;
  const bool joins_before = after != m_ranges.begin() && std::prev(after)->second == start;
  if (!joins_after && !joins_before && m_ranges.size() >= max_ranges) return false;
  m_total += end - start;
  // Joined with its neighbours where they touch, so parts sent in order stay one range.
  if (joins_after) {
    end = after->second;
    after = m_ranges.erase(after);
  }
  if (joins_before) {
    std::prev(after)->second = end;
  } else {
    m_ranges.emplace_hint(after, start, end);
  }
  return true;
}

namespace {

constexpr std::string_view unknown_transfer = "Unknown transfer";
constexpr std::string_view too_many = "Too many transfers at once (at most 4 per window)";
constexpr std::string_view bad_app = "Invalid transfer app";
constexpr std::string_view bad_direction = "Transfer direction must be upload or download";
constexpr std::string_view bad_object = "Invalid object id";
constexpr std::size_t max_object_id = 512;

bool plain_name(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

} // namespace

class transfer : public std::enable_shared_from_this<transfer> {
public:
  transfer(asio::any_io_executor runtime, gateway_target target, std::shared_ptr<asio::ssl::context> tls)
      : m_exec(asio::make_strand(runtime)), m_target(std::move(target)), m_tls(std::move(tls)), m_timer(m_exec) {}

  ~transfer() { wipe(m_token); }

  std::string id;
  std::string ticket;
  bool upload = true;
  std::string app;
  std::string object;

  void set_token(std::string token) { m_token = std::move(token); }

  // The file's room is reserved, not filled: zeroing 64 MiB up front cost the start a fifth of a
  // second; a part beyond the end grows it, and only a gap before it is zeroed (to be overwritten).
  void prepare_upload(std::uint64_t size) {
    m_body = std::make_shared<bytes>();
    m_body->reserve(size);
    m_size = size;
    m_phase = phase::receiving;
    m_total = size;
  }

  // Places a part of the upload's bytes where it belongs; parts may come in any order, each byte
  // once. True when the last byte came.
  commands::result<bool> take_part(std::uint64_t offset, std::span<const std::uint8_t> part) {
    const std::lock_guard lock(m_mutex);
    if (m_phase != phase::receiving || !m_body) return commands::fail("Transfer is not receiving");
    if (offset > m_size || part.size() > m_size - offset) {
      return commands::fail("Transfer bytes exceed the announced size");
    }
    if (!m_received.add(offset, offset + part.size())) return commands::fail("Transfer bytes out of order");
    if (m_body->size() < offset + part.size()) m_body->resize(offset + part.size());
    std::copy(part.begin(), part.end(), m_body->begin() + static_cast<std::ptrdiff_t>(offset));
    if (m_received.total() < m_size) return false;
    m_phase = phase::begin;
    return true;
  }

  bool received_all() {
    const std::lock_guard lock(m_mutex);
    return m_phase == phase::begin;
  }

  void prepare_download() { m_phase = phase::reference; }

  void run() { asio::co_spawn(m_exec, drive(shared_from_this()), asio::detached); }

  std::shared_ptr<bytes> take_download() {
    const std::lock_guard lock(m_mutex);
    if (upload || m_phase != phase::done) return nullptr;
    return std::move(m_download);
  }

  void follow(follow_answer answer) {
    std::unique_lock lock(m_mutex);
    follow_answer earlier = std::move(m_waiting);
    m_waiting = std::move(answer);
    if (earlier) {
      lock.unlock();
      earlier(commands::fail("Transfer followed again"));
      lock.lock();
    }
    answer_if_due(lock);
  }

  // Stops further calls at once. Once the finish call is sent the upload runs to its end, unless
  // the window is closing (`always`).
  void cancel(bool always) {
    std::unique_lock lock(m_mutex);
    if (ended()) {
      // Verified bytes nobody will fetch are let go.
      m_download.reset();
      m_end_answered = true;
      return;
    }
    if (m_phase == phase::finish && !always) return;
    end(lock, phase::cancelled);
  }

  bool ended() const { return m_phase == phase::done || m_phase == phase::failed || m_phase == phase::cancelled; }
  // Nothing more to hand out, or left unclaimed too long.
  bool forgettable(clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    if (!ended()) return false;
    const bool claimed = m_end_answered && !m_download;
    return claimed || now - m_ended_at > unclaimed_lifetime;
  }

private:
  // Under the lock: records the end, releases the bytes and the token, closes the connection.
  void end(std::unique_lock<std::mutex>& lock, phase how) {
    m_phase = how;
    m_stopped = true;
    m_ended_at = clock::now();
    m_body.reset();
    if (how != phase::done) m_download.reset();
    wipe(m_token);
    if (auto connection = m_connection) {
      asio::post(m_exec, [connection] { connection->close(); });
    }
    answer_if_due(lock);
  }

  void publish(phase now_phase, std::uint64_t done, std::uint64_t total) {
    std::unique_lock lock(m_mutex);
    if (ended()) return;
    m_phase = now_phase;
    m_done = done;
    m_total = total;
    answer_if_due(lock);
  }

  std::string record() const {
    json answer;
    answer["phase"] = phase_name(m_phase);
    answer["done"] = m_done;
    answer["total"] = m_total;
    if (m_phase == phase::done) {
      if (upload) {
        answer["receipt"] = m_receipt;
      } else {
        answer["digest"] = m_digest;
        answer["length"] = m_total;
      }
    }
    if (m_phase == phase::failed) answer["error"] = m_error;
    return answer.dump();
  }

  // Under the lock: answers the waiting follow when the phase changed, the transfer ended, or the
  // bytes moved and the last answer is at least follow_interval old; otherwise waits for that.
  void answer_if_due(std::unique_lock<std::mutex>& lock) {
    if (!m_waiting) return;
    const auto now = clock::now();
    const bool moved = m_done != m_answered_done;
    const bool due = ended() || m_phase != m_answered_phase || (moved && now - m_answered_at >= follow_interval);
    if (!due) {
      if (moved && !m_timer_armed) {
        m_timer_armed = true;
        m_timer.expires_at(m_answered_at + follow_interval);
        m_timer.async_wait([self = shared_from_this()](const asio::error_code&) {
          std::unique_lock relock(self->m_mutex);
          self->m_timer_armed = false;
          self->answer_if_due(relock);
        });
      }
      return;
    }
    m_answered_phase = m_phase;
    m_answered_done = m_done;
    m_answered_at = now;
    if (ended()) m_end_answered = true;
    follow_answer answer = std::move(m_waiting);
    m_waiting = nullptr;
    const std::string text = record();
    lock.unlock();
    answer(text);
    lock.lock();
  }

  header_list call_headers() const {
    header_list headers{{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    if (!m_token.empty()) {
      headers.emplace_back("Authorization", "Bearer " + m_token);
      headers.emplace_back("X-Quenra-Auth", m_token);
    }
    return headers;
  }

  // Makes the steps' calls one after another until they end. `next_call` gives the call to make
  // now; `call_ahead` a read that may go out as soon as the last answer has arrived, before it is
  // checked, so that the gateway prepares it while this side parses and verifies.
  template <class Steps, class Next, class Ahead>
  asio::awaitable<std::optional<std::string>> calls(std::shared_ptr<gateway_connection> connection, Steps& steps,
                                                    Next next_call, Ahead call_ahead) {
    header_list headers;
    {
      const std::lock_guard lock(m_mutex);
      if (ended()) co_return std::nullopt;
      headers = call_headers();
    }
    struct wipe_headers {
      header_list& list;
      ~wipe_headers() {
        for (auto& [name, value] : list) wipe(value);
      }
    } wiper{headers};
    bool sent_ahead = false; // the current call went out before the last answer was checked
    bool written = false;
    for (;;) {
      if (!sent_ahead) {
        std::optional<std::string> body = next_call();
        if (!body) co_return std::nullopt;
        publish(steps.current(), steps.done(), steps.total());
        if (m_stopped) co_return std::nullopt;
        written = co_await connection->send(tools_call_path, *body, headers);
      }
      std::optional<http_answer> answer;
      if (written) answer = co_await connection->receive();
      if (m_stopped) co_return std::nullopt;
      sent_ahead = false;
      if (answer) {
        if (std::optional<std::string> ahead = call_ahead()) {
          sent_ahead = true;
          written = co_await connection->send(tools_call_path, *ahead, headers);
          if (m_stopped) co_return std::nullopt;
        }
      }
      const commands::result<json> outcome =
          answer ? read_tool_answer(*answer) : commands::result<json>(commands::fail(std::string(network_failure)));
      if (auto error = steps.take(outcome)) co_return error;
      if (sent_ahead) publish(steps.current(), steps.done(), steps.total());
    }
  }

  static asio::awaitable<void> drive(std::shared_ptr<transfer> self) {
    auto connection = std::make_shared<gateway_connection>(self->m_exec, self->m_target, self->m_tls);
    std::shared_ptr<const bytes> body;
    {
      const std::lock_guard lock(self->m_mutex);
      if (self->ended()) co_return;
      self->m_connection = connection;
      body = self->m_body;
    }
    std::optional<std::string> error;
    if (self->upload) {
      upload_steps steps(self->app, body, random_uuid());
      body.reset();
      error = co_await self->calls(
          connection, steps, [&steps] { return steps.next_call(); }, [] { return std::optional<std::string>(); });
      if (!error && steps.current() == phase::done) {
        const std::lock_guard lock(self->m_mutex);
        self->m_receipt = steps.receipt();
        self->m_done = steps.done();
      }
    } else {
      download_steps steps(self->app, self->object);
      error = co_await self->calls(
          connection, steps, [&steps] { return steps.next_call(steps.next_call_key()); },
          [&steps] { return steps.call_ahead(steps.next_call_key()); });
      if (!error && steps.current() == phase::done) {
        const std::lock_guard lock(self->m_mutex);
        self->m_download = steps.take_bytes();
        self->m_digest = steps.digest();
        self->m_done = steps.done();
        self->m_total = steps.total();
      }
    }
    std::unique_lock lock(self->m_mutex);
    if (self->ended()) co_return;
    if (error) self->m_error = std::move(*error);
    self->end(lock, error ? phase::failed : phase::done);
  }

  strand m_exec;
  gateway_target m_target;
  std::shared_ptr<asio::ssl::context> m_tls;
  std::mutex m_mutex;
  asio::steady_timer m_timer;
  bool m_timer_armed = false;
  std::atomic<bool> m_stopped = false; // ended: read by the calls without the lock
  std::string m_token;
  std::shared_ptr<bytes> m_body;
  std::uint64_t m_size = 0;
  byte_ranges m_received; // of m_body, as the parts came
  std::shared_ptr<gateway_connection> m_connection;
  phase m_phase = phase::begin;
  std::uint64_t m_done = 0;
  std::uint64_t m_total = 0;
  json m_receipt;
  std::string m_digest;
  std::shared_ptr<bytes> m_download;
  std::string m_error;
  clock::time_point m_ended_at{};
  follow_answer m_waiting;
  std::optional<phase> m_answered_phase;
  std::uint64_t m_answered_done = 0;
  clock::time_point m_answered_at{};
  bool m_end_answered = false;
};

transfer_registry::transfer_registry(std::function<asio::any_io_executor()> runtime,
                                     std::vector<std::string> allowed_origins, std::filesystem::path save_directory)
    : m_runtime(std::move(runtime)),
      m_allowed(std::move(allowed_origins)),
      m_save_directory(std::move(save_directory)) {}

transfer_registry::~transfer_registry() { cancel_all(); }

void transfer_registry::sweep(clock::time_point now) {
  std::erase_if(m_transfers, [now](const auto& entry) { return entry.second->forgettable(now); });
}

std::size_t transfer_registry::size() {
  const std::lock_guard lock(m_mutex);
  sweep(clock::now());
  return m_transfers.size();
}

commands::result<started_transfer> transfer_registry::start(start_request request) {
  const bool upload = request.direction == "upload";
  if (!upload && request.direction != "download") return commands::fail(std::string(bad_direction));
  if (!plain_name(request.app, 64)) return commands::fail(std::string(bad_app));
  if (upload && request.size > max_transfer_bytes) return commands::fail(std::string(upload_limit_error));
  if (!upload && request.object.size() > max_object_id) {
    return commands::fail(std::string(bad_object));
  }
  auto target = resolve_gateway(request.gateway, m_allowed);
  if (!target.ok()) return commands::fail(target.error());

  const std::unique_lock lock(m_mutex);
  sweep(clock::now());
  if (m_transfers.size() >= max_transfers_per_window) return commands::fail(std::string(too_many));
  if (target.value().tls && !m_tls) m_tls = verifying_tls_context();
  auto item = std::make_shared<transfer>(m_runtime(), std::move(target.value()), m_tls);
  item->id = random_hex(16);
  item->ticket = random_hex(32);
  item->upload = upload;
  item->app = std::move(request.app);
  item->object = std::move(request.object);
  item->set_token(std::move(request.token));
  wipe(request.token);
  if (upload) {
    item->prepare_upload(request.size);
  } else {
    item->prepare_download();
  }
  m_transfers.emplace(item->id, item);
  // An empty file has no bytes to wait for; a download starts at once.
  if (!upload || request.size == 0) {
    if (upload) (void)item->take_part(0, {});
    item->run();
  }
  return started_transfer{item->id, item->ticket};
}

std::shared_ptr<transfer> transfer_registry::find(const std::string& id) {
  const std::lock_guard lock(m_mutex);
  sweep(clock::now());
  const auto found = m_transfers.find(id);
  return found == m_transfers.end() ? nullptr : found->second;
}

std::shared_ptr<transfer> transfer_registry::find_by_ticket(const std::string& ticket, bool upload) {
  const std::lock_guard lock(m_mutex);
  std::shared_ptr<transfer> item;
  for (const auto& [id, candidate] : m_transfers) {
    if (candidate->upload == upload && candidate->ticket == ticket) item = candidate;
  }
  return item;
}

void transfer_registry::follow(const std::string& id, follow_answer answer) {
  const auto item = find(id);
  if (!item) return answer(commands::fail(std::string(unknown_transfer)));
  item->follow(std::move(answer));
}

commands::result<commands::no_value> transfer_registry::cancel(const std::string& id) {
  const auto item = find(id);
  if (!item) return commands::fail(std::string(unknown_transfer));
  item->cancel(false);
  return commands::no_value{};
}

void transfer_registry::cancel_all() {
  std::map<std::string, std::shared_ptr<transfer>> all;
  {
    const std::lock_guard lock(m_mutex);
    all.swap(m_transfers);
  }
  for (auto& [id, item] : all) item->cancel(true);
}

commands::result<std::uint64_t> transfer_registry::take_body_part(const std::string& ticket, std::uint64_t offset,
                                                                  std::span<const std::uint8_t> part) {
  const auto item = find_by_ticket(ticket, true);
  if (!item) return commands::fail(std::string(unknown_transfer));
  auto complete = item->take_part(offset, part);
  if (!complete.ok()) return commands::fail(complete.error());
  if (complete.value()) item->run();
  return offset + part.size();
}

std::shared_ptr<bytes> transfer_registry::release_download(const std::shared_ptr<transfer>& item) {
  auto data = item ? item->take_download() : nullptr;
  if (!data) return nullptr;
  const std::lock_guard lock(m_mutex);
  m_transfers.erase(item->id);
  return data;
}

commands::result<std::shared_ptr<bytes>> transfer_registry::take_download(const std::string& ticket) {
  auto data = release_download(find_by_ticket(ticket, false));
  if (!data) return commands::fail(std::string(unknown_transfer));
  return data;
}

void transfer_registry::save_download(const std::string& id, const std::string& name, follow_answer answer) {
  if (m_save_directory.empty()) return answer(commands::fail("Saving files is not available here"));
  if (!plain_file_name(name)) return answer(commands::fail("Invalid file name"));
  auto data = release_download(find(id));
  if (!data) return answer(commands::fail(std::string(unknown_transfer)));
  // Off the caller's thread: 64 MiB take a while to write.
  asio::post(m_runtime(), [directory = m_save_directory, name, data = std::move(data), answer = std::move(answer)] {
    auto saved = save_new_file(directory, name, *data);
    if (!saved.ok()) return answer(commands::fail(saved.error()));
    answer(json{{"file", saved.value().string()}}.dump());
  });
}

} // namespace quenra::transfer
