/*
 * Keeps disjoint half-open ranges in a map ordered by start, so an insertion or a query looks just
 * at the neighbours on either side. A refused range changes neither the map nor the total.
 */
#include "transfer/byte_ranges.hpp"

#include <algorithm>
#include <iterator>

namespace quenra::transfer {

bool byte_ranges::add(std::uint64_t start, std::uint64_t end) {
  if (start == end) return true;
  // The first range beginning after start; the one before it begins at or before start, so its end
  // alone shows an overlap.
  auto after = m_ranges.upper_bound(start);
  if (after != m_ranges.end() && after->first < end) return false;
  if (after != m_ranges.begin() && std::prev(after)->second > start) return false;
  const bool joins_after = after != m_ranges.end() && after->first == end;
  const bool joins_before = after != m_ranges.begin() && std::prev(after)->second == start;
  if (!joins_after && !joins_before && m_ranges.size() >= max_ranges) return false;
  // Counted before end may move: adding [10, 20) between [0, 10) and [20, 30) adds 10, then leaves
  // the one range [0, 30).
  m_total += end - start;
  // Joined with its neighbours where they touch, so parts sent in order stay one range.
  if (joins_after) {
    end = after->second;
    after = m_ranges.erase(after);
  }
  if (joins_before) {
    std::prev(after)->second = end;
  } else {
    m_ranges.emplace_hint(after, start, end);
  }
  return true;
}

std::uint64_t byte_ranges::room_at(std::uint64_t offset, std::uint64_t end) const {
  const auto after = m_ranges.upper_bound(offset);
  if (after != m_ranges.begin() && std::prev(after)->second > offset) return 0;
  // With [20, 30) held, offset 5 and end 100 give 15; an offset at or past the limit gives 0
  // instead of wrapping.
  const std::uint64_t limit = after == m_ranges.end() ? end : std::min(after->first, end);
  return limit > offset ? limit - offset : 0;
}

} // namespace quenra::transfer
