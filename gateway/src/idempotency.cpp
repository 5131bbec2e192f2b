#include "idempotency.hpp"

#include <fcntl.h>

#include <sstream>

namespace quenra::gateway {
namespace {

using nlohmann::json;
constexpr std::int64_t keep_seconds = 24 * 3600;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

idempotency_table::idempotency_table(std::filesystem::path file) : m_file(std::move(file)) {
  // Reload what is recent, then rewrite the file with only that; a torn last line is skipped.
  std::string kept;
  std::istringstream lines(read_whole_file(m_file).value_or(""));
  std::string line;
  auto cutoff = now_seconds() - keep_seconds;
  while (std::getline(lines, line)) {
    auto record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("answer") ||
        !record.value("key", json()).is_string() || !record.value("fingerprint", json()).is_string() ||
        record.value("at", std::int64_t{0}) < cutoff)
      continue;
    m_entries[record["key"].get<std::string>()] = {record["fingerprint"].get<std::string>(), record["answer"]};
    kept += line + "\n";
  }
  write_file_atomically(m_file, kept);
  m_append = unique_fd(::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
}

idempotency_table::claim idempotency_table::claim_key(const std::string& key, const std::string& fingerprint) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_entries.find(key); it != m_entries.end())
    return it->second.fingerprint == fingerprint ? claim{state::replay, it->second.answer} : claim{state::conflict, {}};
  if (!m_running.insert(key).second) return {state::running, {}};
  return {state::fresh, {}};
}

void idempotency_table::complete(const std::string& key, const std::string& fingerprint, const json& answer) {
  std::lock_guard lock(m_mutex);
  m_running.erase(key);
  m_entries[key] = {fingerprint, answer};
  json record = {{"key", key}, {"fingerprint", fingerprint}, {"answer", answer}, {"at", now_seconds()}};
  if (m_append) write_all(m_append.get(), record.dump() + "\n");
}

void idempotency_table::release(const std::string& key) {
  std::lock_guard lock(m_mutex);
  m_running.erase(key);
}

} // namespace quenra::gateway
