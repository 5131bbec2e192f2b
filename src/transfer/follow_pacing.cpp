/*
 * Decides when a waiting follow gets its answer by comparing the transfer's state with the one
 * last passed to answered(), which must be called after each answer.
 */
#include "transfer/follow_pacing.hpp"

namespace quenra::transfer {

follow_pacing::verdict follow_pacing::check(phase current, std::uint64_t done, bool ended,
                                            clock::time_point now) const {
  const bool moved = done != m_done;
  // Bytes moved 100 ms after the last answer wait; at 250 ms they go out.
  if (ended || current != m_phase || (moved && now - m_answered_at >= follow_interval)) return verdict::answer_now;
  return moved ? verdict::answer_later : verdict::nothing_new;
}

void follow_pacing::answered(phase current, std::uint64_t done, clock::time_point now) {
  m_phase = current;
  m_done = done;
  m_answered_at = now;
}

} // namespace quenra::transfer
