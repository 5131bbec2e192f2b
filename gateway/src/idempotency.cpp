#include "idempotency.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>

#include "json_text.hpp"

namespace quenra::gateway {
namespace {

using nlohmann::json;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The lines kept are the table's own, so they parse; the guard only keeps a bad one from throwing.
json answer_in(const std::string& line) {
  auto record = json::parse(line, nullptr, false);
  return record.is_object() && record.contains("answer") ? std::move(record["answer"]) : json::object();
}

} // namespace

idempotency_table::idempotency_table(std::filesystem::path file, std::size_t max_bytes)
    : m_file(std::move(file)), m_max_bytes(max_bytes) {
  // A key may appear more than once (forgotten, then used again): the later line wins.
  // A torn last line is skipped.
  // Read a line at a time: the file may hold twice the table's bound.
  std::ifstream lines(m_file, std::ios::binary);
  std::string line;
  auto cutoff = now_seconds() - replay_keep_seconds;
  while (std::getline(lines, line)) {
    auto record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("answer") ||
        !record.value("key", json()).is_string() || !record.value("fingerprint", json()).is_string() ||
        !record.value("at", json()).is_number_integer() || record["at"].get<std::int64_t>() < cutoff)
      continue;
    keep(record["key"].get<std::string>(),
         {record["fingerprint"].get<std::string>(), record["at"].get<std::int64_t>(), line + "\n"});
  }
  forget_old(now_seconds());
  rewrite_file();
}

std::size_t idempotency_table::cost(const std::string& key, const entry& e) {
  return e.line.size() + key.size() + e.fingerprint.size() + entry_overhead;
}

void idempotency_table::keep(const std::string& key, entry e) {
  if (auto old = m_entries.find(key); old != m_entries.end()) {
    m_bytes -= cost(key, old->second);
    std::erase(m_order, old);
    m_entries.erase(old);
  }
  auto [it, added] = m_entries.emplace(key, std::move(e));
  m_bytes += cost(key, it->second);
  m_order.push_back(it);
}

void idempotency_table::forget_old(std::int64_t now) {
  while (!m_order.empty()) {
    auto it = m_order.front();
    if (m_bytes <= m_max_bytes && it->second.at >= now - replay_keep_seconds) break;
    m_bytes -= cost(it->first, it->second);
    m_order.pop_front();
    m_entries.erase(it);
  }
}

void idempotency_table::rewrite_file() {
  // Streamed in small batches: the kept lines add up to the table's bound (16 MiB by default),
  // and one string of that size per rewrite is what the allocator would keep afterwards.
  constexpr std::size_t batch_bytes = 64 * 1024;
  std::size_t kept_bytes = 0;
  m_append = unique_fd();
  auto written = write_file_atomically(m_file, [&](int fd) {
    std::string batch;
    batch.reserve(batch_bytes);
    for (auto it : m_order) {
      const auto& line = it->second.line;
      if (!batch.empty() && batch.size() + line.size() > batch_bytes) {
        if (!write_all(fd, batch)) return false;
        batch.clear();
      }
      if (line.size() > batch_bytes) {
        if (!write_all(fd, line)) return false;
      } else {
        batch += line;
      }
      kept_bytes += line.size();
    }
    return write_all(fd, batch);
  });
  if (written.ok()) {
    m_file_bytes = kept_bytes;
    m_file_torn = false;
  }
  m_append = unique_fd(::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  // The forgotten entries were freed a little at a time across the workers' calls; hand what
  // the allocator holds free back to the system here, once per rewrite.
  ::malloc_trim(0);
}

void idempotency_table::append_line(std::string_view line) {
  if (!m_append) return;
  // A line torn by a full disk would swallow the next one at start: cut it back. Should even
  // that fail, the next line starts on a line of its own, and the torn part is skipped at start.
  if (m_file_torn && ::ftruncate(m_append.get(), static_cast<off_t>(m_file_bytes)) == 0) m_file_torn = false;
  std::string text = m_file_torn ? "\n" + std::string(line) : std::string(line);
  if (write_all(m_append.get(), text)) {
    m_file_bytes += text.size();
    m_file_torn = false;
    return;
  }
  if (::ftruncate(m_append.get(), static_cast<off_t>(m_file_bytes)) != 0) m_file_torn = true;
}

std::size_t idempotency_table::kept_bytes() const {
  std::lock_guard lock(m_mutex);
  return m_bytes;
}

std::size_t idempotency_table::kept_count() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

idempotency_table::claim idempotency_table::claim_key(const std::string& key, const std::string& fingerprint) {
  std::lock_guard lock(m_mutex);
  forget_old(now_seconds());
  if (auto it = m_entries.find(key); it != m_entries.end())
    return it->second.fingerprint == fingerprint ? claim{state::replay, answer_in(it->second.line)}
                                                 : claim{state::conflict, {}};
  if (!m_running.insert(key).second) return {state::running, {}};
  return {state::fresh, {}};
}

void idempotency_table::complete(const std::string& key, const std::string& fingerprint, const json& answer) {
  std::lock_guard lock(m_mutex);
  m_running.erase(key);
  auto now = now_seconds();
  json record = {{"key", key}, {"fingerprint", fingerprint}, {"answer", answer}, {"at", now}};
  std::string line = json_text(record, json::error_handler_t::replace) + "\n";
  append_line(line);
  keep(key, {fingerprint, now, std::move(line)});
  forget_old(now);
  if (m_file_bytes > 2 * m_max_bytes) rewrite_file();
}

void idempotency_table::release(const std::string& key) {
  std::lock_guard lock(m_mutex);
  m_running.erase(key);
}

} // namespace quenra::gateway
