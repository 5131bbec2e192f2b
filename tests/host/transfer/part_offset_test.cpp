// The offset of an upload part: plain decimal or nothing, so a lenient reading never places bytes
// where the page did not mean them.
#include "transfer/part_offset.hpp"

#include <gtest/gtest.h>

namespace quenra::transfer {
namespace {

TEST(PartOffset, OnlyOnePlainDecimalOffset) {
  struct row {
    const char* query;
    std::optional<std::uint64_t> offset;
  };
  const row rows[] = {
      {"offset=0", 0},
      {"offset=2097152", 2097152},
      {"offset=007", 7},
      {"offset=18446744073709551615", UINT64_MAX},
      {"offset=18446744073709551616", std::nullopt},
      {"offset=-5", std::nullopt},
      {"offset=+5", std::nullopt},
      {"offset=abc", std::nullopt},
      {"offset=12abc", std::nullopt},
      {"offset=1e3", std::nullopt},
      {"offset=0x10", std::nullopt},
      {"offset= 1", std::nullopt},
      {"offset=1 ", std::nullopt},
      {"offset=", std::nullopt},
      {"", std::nullopt},
      {"Offset=1", std::nullopt},
      {"offset=1&offset=2", std::nullopt},
      {"offset=1&x=2", std::nullopt},
      {"x=2&offset=1", std::nullopt},
      {"offset=%31", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(part_offset(r.query), r.offset) << r.query;
}

} // namespace
} // namespace quenra::transfer
