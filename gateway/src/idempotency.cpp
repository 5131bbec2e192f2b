#include "idempotency.hpp"

#include <fcntl.h>

#include <sstream>

#include "json_text.hpp"

namespace quenra::gateway {
namespace {

using nlohmann::json;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

idempotency_table::idempotency_table(std::filesystem::path file, std::size_t max_bytes)
    : m_file(std::move(file)), m_max_bytes(max_bytes) {
  // A key may appear more than once (forgotten, then used again): the later line wins.
  // A torn last line is skipped.
  std::istringstream lines(read_whole_file(m_file).value_or(""));
  std::string line;
  auto cutoff = now_seconds() - replay_keep_seconds;
  while (std::getline(lines, line)) {
    auto record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("answer") ||
        !record.value("key", json()).is_string() || !record.value("fingerprint", json()).is_string() ||
        !record.value("at", json()).is_number_integer() || record["at"].get<std::int64_t>() < cutoff)
      continue;
    keep(record["key"].get<std::string>(),
         {record["fingerprint"].get<std::string>(), record["answer"], record["at"].get<std::int64_t>(), line + "\n"});
  }
  forget_old(now_seconds());
  rewrite_file();
}

void idempotency_table::keep(const std::string& key, entry e) {
  if (auto old = m_entries.find(key); old != m_entries.end()) {
    m_bytes -= old->second.line.size();
    m_entries.erase(old);
    std::erase(m_order, key);
  }
  m_bytes += e.line.size();
  m_entries.emplace(key, std::move(e));
  m_order.push_back(key);
}

void idempotency_table::forget_old(std::int64_t now) {
  while (!m_order.empty()) {
    auto it = m_entries.find(m_order.front());
    if (m_bytes <= m_max_bytes && it->second.at >= now - replay_keep_seconds) break;
    m_bytes -= it->second.line.size();
    m_entries.erase(it);
    m_order.pop_front();
  }
}

void idempotency_table::rewrite_file() {
  std::string kept;
  kept.reserve(m_bytes);
  for (const auto& key : m_order) kept += m_entries.at(key).line;
  m_append = unique_fd();
  if (write_file_atomically(m_file, kept).ok()) m_file_bytes = kept.size();
  m_append = unique_fd(::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
}

idempotency_table::claim idempotency_table::claim_key(const std::string& key, const std::string& fingerprint) {
  std::lock_guard lock(m_mutex);
  forget_old(now_seconds());
  if (auto it = m_entries.find(key); it != m_entries.end())
    return it->second.fingerprint == fingerprint ? claim{state::replay, it->second.answer} : claim{state::conflict, {}};
  if (!m_running.insert(key).second) return {state::running, {}};
  return {state::fresh, {}};
}

void idempotency_table::complete(const std::string& key, const std::string& fingerprint, const json& answer) {
  std::lock_guard lock(m_mutex);
  m_running.erase(key);
  auto now = now_seconds();
  json record = {{"key", key}, {"fingerprint", fingerprint}, {"answer", answer}, {"at", now}};
  std::string line = json_text(record, json::error_handler_t::replace) + "\n";
  if (m_append && write_all(m_append.get(), line)) m_file_bytes += line.size();
  keep(key, {fingerprint, answer, now, std::move(line)});
  forget_old(now);
  if (m_file_bytes > 2 * m_max_bytes) rewrite_file();
}

void idempotency_table::release(const std::string& key) {
  std::lock_guard lock(m_mutex);
  m_running.erase(key);
}

} // namespace quenra::gateway
