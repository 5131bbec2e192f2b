#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace quenra::transfer {

// The byte ranges of a file received so far, joined where they touch: one more range than there
// are parts crossing at once, at most max_ranges.
class byte_ranges {
public:
  static constexpr std::size_t max_ranges = 64;
  // Records [start, end); false (and nothing recorded) when it overlaps a range already there or
  // would leave more than max_ranges.
  bool add(std::uint64_t start, std::uint64_t end);
  // How many bytes from `offset` on are free before the next range or `end`; 0 when `offset` lies
  // in a range already there.
  std::uint64_t room_at(std::uint64_t offset, std::uint64_t end) const;
  std::uint64_t total() const { return m_total; }
  std::size_t count() const { return m_ranges.size(); }

private:
  std::map<std::uint64_t, std::uint64_t> m_ranges; // start -> end
  std::uint64_t m_total = 0;
};

} // namespace quenra::transfer
