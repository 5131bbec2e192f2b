/*
 * Turns a request and its answer into a JSON entry and keeps the newest entries in memory. An
 * entry is built before the mutex is taken, so parsing a large body holds up no other thread.
 * Readers get a copy, and a disabled log stores nothing.
 */
#include "request_log.hpp"

#include <array>
#include <string_view>

#include "bounded_json.hpp"

namespace quenra::gateway {
namespace {

constexpr std::array<std::string_view, 8> recorded_headers = {"authorization",
                                                              "x-quenra-auth",
                                                              "origin",
                                                              "content-type",
                                                              "accept",
                                                              "access-control-request-method",
                                                              "access-control-request-headers",
                                                              "connection"};

} // namespace

void request_log::record(const httplib::Request& req, const httplib::Response& res, bool dropped) {
  if (!m_enabled) return;
  nlohmann::json headers = nlohmann::json::object();
  for (auto name : recorded_headers)
    if (req.has_header(std::string(name).c_str()))
      headers[std::string(name)] = req.get_header_value(std::string(name).c_str());
  // A dropped request has a null status, since its client got no answer.
  nlohmann::json entry = {
      {"method", req.method},
      {"path", req.path},
      {"status", dropped ? nlohmann::json(nullptr) : nlohmann::json(res.status)},
      {"dropped", dropped},
      {"headers", std::move(headers)},
      {"body", nullptr},
  };
  if (req.method == "POST" && !req.body.empty()) {
    auto body = parse_bounded_json(req.body);
    // A body that does not parse is kept as text, cut to 4096 bytes.
    entry["body"] = body.ok() ? std::move(body.value) : nlohmann::json(req.body.substr(0, 4096));
  }
  std::lock_guard lock(m_mutex);
  // Numbered under the lock, so the numbers follow the order of the deque.
  entry["seq"] = m_next_seq++;
  m_entries.push_back(std::move(entry));
  if (m_entries.size() > capacity) m_entries.pop_front();
}

nlohmann::json request_log::list() const {
  std::lock_guard lock(m_mutex);
  return nlohmann::json(m_entries);
}

void request_log::clear() {
  std::lock_guard lock(m_mutex);
  // Numbering runs on: after entries 1 to 5 and a clear, the next is 6.
  m_entries.clear();
}

} // namespace quenra::gateway
