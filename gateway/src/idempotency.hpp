#pragma once
// Replays the first successful answer of a write for the same idempotency key.
//
// Only successful writes are kept: a refused call changed nothing, so running it again
// under the same key is harmless. Entries are appended to a file in the data directory
// and survive a restart; they are kept for a day, and within a total size, the oldest
// forgotten first. The file is rewritten with only the kept entries at start, and again
// whenever forgotten entries make up more than half of it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "atomic_file.hpp"

namespace quenra::gateway {

inline constexpr std::int64_t replay_keep_seconds = 24 * 3600;

class idempotency_table {
public:
  enum class state { fresh, replay, conflict, running };
  struct claim {
    state verdict = state::fresh;
    nlohmann::json answer;
  };

  // `max_bytes`: the total size of the kept entries, as written in the file.
  idempotency_table(std::filesystem::path file, std::size_t max_bytes);

  // fresh: the caller runs the call, then calls complete() or release().
  claim claim_key(const std::string& key, const std::string& fingerprint);
  void complete(const std::string& key, const std::string& fingerprint, const nlohmann::json& answer);
  void release(const std::string& key);

private:
  struct entry {
    std::string fingerprint;
    nlohmann::json answer;
    std::int64_t at = 0;
    std::string line; // as written in the file, with its newline
  };

  void keep(const std::string& key, entry e);
  void forget_old(std::int64_t now);
  void rewrite_file();

  std::filesystem::path m_file;
  std::size_t m_max_bytes;
  std::mutex m_mutex;
  std::map<std::string, entry> m_entries;
  std::deque<std::string> m_order; // keys, oldest first
  std::size_t m_bytes = 0;         // lines of the kept entries
  std::size_t m_file_bytes = 0;
  std::set<std::string> m_running;
  unique_fd m_append;
};

} // namespace quenra::gateway
