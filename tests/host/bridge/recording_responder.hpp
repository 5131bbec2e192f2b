#pragma once

#include "bridge/call.hpp"

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace quenra::test_support {

// What a call settled with, and on which thread.
struct settlement {
  bool resolved = false;
  std::string value; // the JSON on success, the message on failure
  std::thread::id thread;
  int times = 0;
};

class recording_responder final : public bridge::responder {
public:
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string message) override { settle(false, std::move(message)); }

  // Waits for the settlement; a call that never settles fails the test instead of hanging it.
  settlement wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (m_future.wait_for(limit) != std::future_status::ready) return settlement{false, "<never settled>", {}, 0};
    return m_future.get();
  }

  int settle_count() const { return m_count; }

private:
  void settle(bool resolved, std::string value) {
    if (++m_count > 1) return;
    m_promise.set_value(settlement{resolved, std::move(value), std::this_thread::get_id(), 1});
  }

  std::promise<settlement> m_promise;
  std::future<settlement> m_future = m_promise.get_future();
  std::atomic<int> m_count{0};
};

} // namespace quenra::test_support
