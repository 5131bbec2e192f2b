#pragma once
// Replays the first successful answer of a write for the same idempotency key.
//
// Only successful writes are kept: a refused call changed nothing, so running it again
// under the same key is harmless. Entries are appended to a file in the data directory
// and survive a restart for a day.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "atomic_file.hpp"

namespace quenra::gateway {

class idempotency_table {
public:
  enum class state { fresh, replay, conflict, running };
  struct claim {
    state verdict = state::fresh;
    nlohmann::json answer;
  };

  explicit idempotency_table(std::filesystem::path file);

  // fresh: the caller runs the call, then calls complete() or release().
  claim claim_key(const std::string& key, const std::string& fingerprint);
  void complete(const std::string& key, const std::string& fingerprint, const nlohmann::json& answer);
  void release(const std::string& key);

private:
  struct entry {
    std::string fingerprint;
    nlohmann::json answer;
  };

  std::filesystem::path m_file;
  std::mutex m_mutex;
  std::map<std::string, entry> m_entries;
  std::set<std::string> m_running;
  unique_fd m_append;
};

} // namespace quenra::gateway
