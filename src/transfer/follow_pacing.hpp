#pragma once

#include "transfer/steps.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace quenra::transfer {

// Progress answers to `follow` come at most this often.
inline constexpr std::chrono::milliseconds follow_interval{250};

// When a waiting follow is answered: at once when the phase changed or the transfer ended; when
// only the bytes moved, no sooner than follow_interval after the last answer.
class follow_pacing {
public:
  using clock = std::chrono::steady_clock;
  enum class verdict { answer_now, answer_later, nothing_new };

  verdict check(phase current, std::uint64_t done, bool ended, clock::time_point now) const;
  // When an answer_later verdict becomes due.
  clock::time_point due_at() const { return m_answered_at + follow_interval; }
  void answered(phase current, std::uint64_t done, clock::time_point now);

private:
  std::optional<phase> m_phase;
  std::uint64_t m_done = 0;
  clock::time_point m_answered_at{};
};

} // namespace quenra::transfer
