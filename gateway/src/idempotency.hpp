#pragma once
// Replays the first successful answer of a write for the same idempotency key.
//
// Only successful writes are kept: a refused call changed nothing, so running it again
// under the same key is harmless. Entries are appended to a file in the data directory
// and survive a restart; they are kept for a day, and within a total size, the oldest
// forgotten first. The file is rewritten with only the kept entries at start, and again
// whenever forgotten entries make up more than half of it.
//
// In memory an entry is its line as written, not a parsed answer (a parsed JSON value takes
// several times its text): the size bound counts each line with the key, fingerprint and
// bookkeeping kept beside it, so the table's memory and the file share one bound. A replay
// parses the line again.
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

  // `max_bytes`: the total size of the kept entries, in memory and in the file.
  idempotency_table(std::filesystem::path file, std::size_t max_bytes);

  // What an entry costs beside its line: map node, key, fingerprint, the order queue.
  static constexpr std::size_t entry_overhead = 256;

  // The counted size of the kept entries (at most `max_bytes`) and their number.
  std::size_t kept_bytes() const;
  std::size_t kept_count() const;
  std::size_t max_bytes() const { return m_max_bytes; }

  // fresh: the caller runs the call, then calls complete() or release().
  claim claim_key(const std::string& key, const std::string& fingerprint);
  void complete(const std::string& key, const std::string& fingerprint, const nlohmann::json& answer);
  void release(const std::string& key);

private:
  struct entry {
    std::string fingerprint;
    std::int64_t at = 0;
    std::string line; // as written in the file, with its newline
  };
  using entry_map = std::map<std::string, entry>;

  static std::size_t cost(const std::string& key, const entry& e);
  void keep(const std::string& key, entry e);
  void forget_old(std::int64_t now);
  void rewrite_file();
  void append_line(std::string_view line);

  std::filesystem::path m_file;
  std::size_t m_max_bytes;
  mutable std::mutex m_mutex;
  entry_map m_entries;
  std::deque<entry_map::iterator> m_order; // oldest first
  std::size_t m_bytes = 0;                 // cost() of the kept entries
  std::size_t m_file_bytes = 0;            // what the file holds, whole lines only
  bool m_file_torn = false;                // a failed append could not be cut back
  std::set<std::string> m_running;
  unique_fd m_append;
};

} // namespace quenra::gateway
