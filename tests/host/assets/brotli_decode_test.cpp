/*
 * Checks the Brotli decoder on one known stream with differing size hints, and on damaged input.
 */
#include "assets/brotli_decode.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quenra::assets {
namespace {

// "hello hello hello hello\n" compressed by the reference encoder at quality 11.
const std::vector<std::uint8_t> hello_stream = {0x1b, 0x17, 0x00, 0xf8, 0x8d, 0x94, 0x6e, 0xde, 0x44, 0x55, 0x86, 0xd6,
                                                0x0a, 0x20, 0x6c, 0x6f, 0x4a, 0x11, 0x79, 0xe2, 0x80, 0xae, 0x16};

// The text is 24 bytes long, so the hints are absent, too small, exact and too large; none may
// change the result.
TEST(BrotliDecode, DecodesWhateverTheSizeHint) {
  for (const std::size_t hint : {0u, 1u, 24u, 1000u}) {
    EXPECT_EQ(brotli_decode(hello_stream, hint), "hello hello hello hello\n") << hint;
  }
}

// Damage yields nullopt and no partial text. That includes a complete stream followed by one extra
// byte, and empty input.
TEST(BrotliDecode, RefusesBrokenStreams) {
  std::vector<std::uint8_t> truncated(hello_stream.begin(), hello_stream.end() - 3);
  std::vector<std::uint8_t> trailing = hello_stream;
  trailing.push_back(0x00);
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x12};
  for (const auto& stream : {truncated, trailing, garbage, std::vector<std::uint8_t>{}}) {
    EXPECT_EQ(brotli_decode(stream), std::nullopt);
  }
}

} // namespace
} // namespace quenra::assets
