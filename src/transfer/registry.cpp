/*
 * Keeps one window's transfers in a map by id and decides which may start, be found and be
 * forgotten. A download runs as soon as start has entered it, an upload once its last bytes have
 * come through take_body_part. An entry leaves the map when its bytes are handed out or saved,
 * when sweep drops it, or when cancel_all empties the map. The mutex guards the map; lookups
 * return shared pointers, so a transfer found there can be used with the lock released, even if
 * its entry goes meanwhile.
 */
#include "transfer/registry.hpp"

#include "transfer/saved_file.hpp"
#include "transfer/secret.hpp"
#include "transfer/sha256.hpp"

#include <asio/post.hpp>

#include <algorithm>

namespace quenra::transfer {
namespace {

using clock = transfer::clock;

// The same answer serves an id or ticket that was never given out, one already forgotten and a
// ticket of the other direction, so a caller cannot tell these apart.
constexpr std::string_view unknown_transfer = "Unknown transfer";
// The 4 is written out, so it has to change together with max_transfers_per_window.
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

} // namespace

transfer_registry::transfer_registry(std::function<asio::any_io_executor()> runtime,
                                     std::vector<std::string> allowed_origins, std::filesystem::path save_directory,
                                     std::chrono::milliseconds receive_idle)
    : m_runtime(std::move(runtime)),
      m_allowed(std::move(allowed_origins)),
      m_save_directory(std::move(save_directory)),
      m_receive_idle(receive_idle) {}

// Dropping the map alone would not stop a transfer that is still held elsewhere, so each one is
// cancelled explicitly.
transfer_registry::~transfer_registry() { cancel_all(); }

// Call with the mutex held. Drops what the transfers themselves report as forgettable, then trims
// the ended ones that hold no slot; a transfer with a slot is not counted in that trimming.
void transfer_registry::sweep(clock::time_point now) {
  std::erase_if(m_transfers, [now](const auto& entry) { return entry.second->forgettable(now); });
  std::vector<std::pair<clock::time_point, std::string>> records; // ended, holding nothing
  for (const auto& [id, item] : m_transfers) {
    if (item->holds_slot()) continue;
    if (const auto ended = item->ended_at()) records.emplace_back(*ended, id);
  }
  if (records.size() <= max_ended_records) return;
  std::sort(records.begin(), records.end());
  // Sorted by end time, oldest first: with 19 records this erases indexes 0 to 2 and leaves 16.
  // The ids are copies, so they outlive the erased entries.
  for (std::size_t i = 0; i + max_ended_records < records.size(); ++i) m_transfers.erase(records[i].second);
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

  // Held from the count to the insertion, so two starts at once cannot both take the last slot.
  const std::unique_lock lock(m_mutex);
  sweep(clock::now());
  const auto in_use = std::count_if(m_transfers.begin(), m_transfers.end(),
                                    [](const auto& entry) { return entry.second->holds_slot(); });
  if (static_cast<std::size_t>(in_use) >= max_transfers_per_window) return commands::fail(std::string(too_many));
  // Made once, by the first transfer whose gateway uses TLS, and shared from then on; transfers
  // before that get a null context.
  if (target.value().tls && !m_tls) m_tls = verifying_tls_context();
  transfer_setup setup;
  setup.id = random_hex(16);
  setup.ticket = random_hex(32);
  setup.upload = upload;
  setup.app = std::move(request.app);
  setup.object = std::move(request.object);
  setup.size = upload ? request.size : 0;
  setup.calls_in_flight = m_calls_in_flight;
  auto item = std::make_shared<transfer>(m_runtime(), std::move(target.value()), m_tls, std::move(setup),
                                         std::move(request.token));
  // Moving a short string can copy its characters and leave them in the source, so the source is
  // wiped as well.
  wipe_secret(request.token);
  m_transfers.emplace(item->id(), item);
  // An empty file has no bytes to wait for; a download starts at once.
  if (!upload || request.size == 0) {
    if (upload) (void)item->take_part(0, {});
    item->run();
  } else {
    // The gateway calls wait for the last bytes. Until then the upload occupies a slot, so it is
    // watched with the idle limit.
    item->watch_idle(m_receive_idle);
  }
  return started_transfer{item->id(), item->ticket()};
}

// Sweeps before it looks, so an id whose transfer has just become forgettable is already unknown.
std::shared_ptr<transfer> transfer_registry::find(const std::string& id) {
  const std::lock_guard lock(m_mutex);
  sweep(clock::now());
  const auto found = m_transfers.find(id);
  return found == m_transfers.end() ? nullptr : found->second;
}

// The map is keyed by id, so a ticket needs a walk over the entries; the slot limit and the sweeps
// keep them few. Unlike find, this does not sweep.
std::shared_ptr<transfer> transfer_registry::find_by_ticket(const std::string& ticket, bool upload) {
  const std::lock_guard lock(m_mutex);
  std::shared_ptr<transfer> item;
  for (const auto& [id, candidate] : m_transfers) {
    if (candidate->upload() == upload && candidate->ticket() == ticket) item = candidate;
  }
  return item;
}

void transfer_registry::follow(const std::string& id, follow_answer answer) {
  const auto item = find(id);
  // find has released the mutex by now, so the callback may call into the registry again.
  if (!item) return answer(commands::fail(std::string(unknown_transfer)));
  item->follow(std::move(answer));
}

commands::result<commands::no_value> transfer_registry::cancel(const std::string& id) {
  const auto item = find(id);
  if (!item) return commands::fail(std::string(unknown_transfer));
  item->cancel();
  return commands::no_value{};
}

commands::result<commands::no_value> transfer_registry::resume(const std::string& id, std::string token) {
  const auto item = find(id);
  if (!item) {
    // No transfer takes this token over, so it is wiped here.
    wipe_secret(token);
    return commands::fail(std::string(unknown_transfer));
  }
  return item->resume(std::move(token));
}

// Swaps the map out under the lock and cancels without it, so a cancel that reaches back into the
// registry cannot deadlock. The local map keeps its transfers alive until the loop is through.
void transfer_registry::cancel_all() {
  std::map<std::string, std::shared_ptr<transfer>> all;
  {
    const std::lock_guard lock(m_mutex);
    all.swap(m_transfers);
  }
  for (auto& [id, item] : all) item->cancel();
}

commands::result<part_window> transfer_registry::part_room(const std::string& ticket, std::uint64_t offset) {
  const auto item = find_by_ticket(ticket, true);
  if (!item) return commands::fail(std::string(unknown_transfer));
  return item->part_room(offset);
}

commands::result<std::uint64_t> transfer_registry::take_body_part(const std::string& ticket, std::uint64_t offset,
                                                                  std::span<const std::uint8_t> part) {
  const auto item = find_by_ticket(ticket, true);
  if (!item) return commands::fail(std::string(unknown_transfer));
  auto complete = item->take_part(offset, part);
  if (!complete.ok()) return commands::fail(complete.error());
  // True comes with the part that completes the upload, whatever its offset, so that call starts
  // the run.
  if (complete.value()) item->run();
  // The end of this part, not a running total: 100 bytes at offset 500 answer 600 even if earlier
  // bytes are still to come.
  return offset + part.size();
}

// The entry is erased only after the transfer has given up its bytes, so one that is not done
// stays in the map.
std::shared_ptr<bytes> transfer_registry::release_download(const std::shared_ptr<transfer>& item) {
  auto data = item ? item->take_download() : nullptr;
  if (!data) return nullptr;
  const std::lock_guard lock(m_mutex);
  m_transfers.erase(item->id());
  return data;
}

commands::result<std::shared_ptr<bytes>> transfer_registry::take_download(const std::string& ticket) {
  auto data = release_download(find_by_ticket(ticket, false));
  if (!data) return commands::fail(std::string(unknown_transfer));
  return data;
}

// The bytes are lent, not taken, so a failed save leaves the transfer in the map. The registry
// must be owned by a shared_ptr: the posted work keeps it alive through shared_from_this.
void transfer_registry::save_download(const std::string& id, const std::string& name, follow_answer answer) {
  if (m_save_directory.empty()) return answer(commands::fail("Saving files is not available here"));
  if (!plain_file_name(name)) return answer(commands::fail("Invalid file name"));
  const auto item = find(id);
  auto data = item ? item->lend_download() : nullptr;
  if (!data) return answer(commands::fail(std::string(unknown_transfer)));
  // Off the caller's thread: 64 MiB take a while to write.
  asio::post(m_runtime(), [self = shared_from_this(), item, directory = m_save_directory, name, data = std::move(data),
                           answer = std::move(answer)] {
    auto saved = save_new_file(directory, name, *data);
    // Told before the answer goes out, so a caller that retries from its callback finds the
    // outcome already recorded.
    item->saved(saved.ok());
    if (!saved.ok()) return answer(commands::fail(saved.error()));
    {
      const std::lock_guard lock(self->m_mutex);
      self->m_transfers.erase(item->id());
    }
    answer(json{{"file", saved.value().string()}}.dump());
  });
}

} // namespace quenra::transfer
