// The upload's received byte ranges: parts in any order, each byte once, a bounded record.
#include "transfer/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quenra::transfer {
namespace {

TEST(ByteRanges, PartsInAnyOrderEachByteOnce) {
  // Parts are half-open, so {0, 4} and {4, 8} touch without overlapping. `taken` holds the answer
  // of add() for each part in turn; `total` and `ranges` are read after the last one.
  struct row {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
    std::vector<bool> taken;
    std::uint64_t total;
    std::size_t ranges;
  };
  // In "a gap filled later" the third part touches both stored ranges and joins them into 0 to 10.
  // A refused part adds nothing, not even its new bytes: {2, 5} after {4, 8} leaves the total at
  // 4.
  const row rows[] = {
      {"in order", {{0, 4}, {4, 8}, {8, 10}}, {true, true, true}, 10, 1},
      {"last first", {{8, 10}, {4, 8}, {0, 4}}, {true, true, true}, 10, 1},
      {"a gap filled later", {{0, 4}, {8, 10}, {4, 8}}, {true, true, true}, 10, 1},
      {"the same part twice", {{0, 4}, {0, 4}}, {true, false}, 4, 1},
      {"overlapping the start", {{4, 8}, {2, 5}}, {true, false}, 4, 1},
      {"overlapping the end", {{4, 8}, {7, 9}}, {true, false}, 4, 1},
      {"covering a part", {{4, 8}, {0, 10}}, {true, false}, 4, 1},
      {"inside a part", {{0, 8}, {2, 3}}, {true, false}, 8, 1},
      {"apart", {{0, 2}, {4, 6}}, {true, true}, 4, 2},
      {"empty", {{3, 3}}, {true}, 0, 0},
  };
  for (const auto& r : rows) {
    byte_ranges ranges;
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
      EXPECT_EQ(ranges.add(r.parts[i].first, r.parts[i].second), r.taken[i]) << r.name << ", part " << i;
    }
    EXPECT_EQ(ranges.total(), r.total) << r.name;
    EXPECT_EQ(ranges.count(), r.ranges) << r.name;
  }
}

TEST(ByteRanges, ScatteredPartsAreBounded) {
  byte_ranges ranges;
  // One-byte parts with one-byte gaps never touch, so each takes a range of its own until the
  // record is full.
  for (std::uint64_t i = 0; i < byte_ranges::max_ranges; ++i) ASSERT_TRUE(ranges.add(i * 2, i * 2 + 1));
  // This tests the bound only while max_ranges is at most 500; with more, byte 1000 would already
  // be taken.
  EXPECT_FALSE(ranges.add(1000, 1001));
  // A part that joins a range it touches still comes in.
  EXPECT_TRUE(ranges.add(1, 2));
  // Byte 1 closes the gap between 0 to 1 and 2 to 3, so two ranges become one.
  EXPECT_EQ(ranges.count(), byte_ranges::max_ranges - 1);
}

} // namespace
} // namespace quenra::transfer
