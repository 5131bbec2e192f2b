#pragma once
// What the gateway received, for tests that check what the client sent.
#include <cstdint>
#include <deque>
#include <mutex>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quenra::gateway {

class request_log {
public:
  static constexpr std::size_t capacity = 2000;

  explicit request_log(bool enabled) : m_enabled(enabled) {}
  bool enabled() const { return m_enabled; }

  void record(const httplib::Request& req, const httplib::Response& res, bool dropped);
  nlohmann::json list() const;
  void clear();

private:
  bool m_enabled;
  mutable std::mutex m_mutex;
  std::deque<nlohmann::json> m_entries;
  std::uint64_t m_next_seq = 1;
};

} // namespace quenra::gateway
