/*
 * Checks encode_base64 and decode_base64 against fixed texts, against OpenSSL and against each
 * other. The decoder appends to the vector it is given, so round trips start from an empty one,
 * while the tests for reserved room and for refused input start from a filled one.
 */
#include "transfer/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace quenra::transfer {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string openssl_base64(const std::vector<std::uint8_t>& bytes) {
  // Each started group of three bytes gives four characters, and EVP_EncodeBlock also writes a
  // terminating NUL: 4 bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off; otherwise the comparison would
  // fail.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

TEST(Base64, KnownTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode_base64(bytes_of(plain)), encoded) << plain;
    std::vector<std::uint8_t> decoded;
    ASSERT_TRUE(decode_base64(encoded, decoded)) << encoded;
    EXPECT_EQ(decoded, bytes_of(plain));
  }
}

TEST(Base64, AgreesWithOpenSslOnEveryLengthAndByte) {
  std::vector<std::uint8_t> bytes;
  for (int length = 0; length < 300; ++length) {
    EXPECT_EQ(encode_base64(bytes), openssl_base64(bytes)) << length;
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(decode_base64(encode_base64(bytes), back));
    EXPECT_EQ(back, bytes);
    // Appended after the checks, so each pass sees exactly `length` bytes, starting with none. As
    // 89 is odd, the first 256 bytes take every value once.
    bytes.push_back(static_cast<std::uint8_t>(length * 89 + 7));
  }
}

// A download reserves room for the whole object; its last chunk must not make the vector move
// (a second copy of the object, for a moment).
TEST(Base64, DecodesIntoExactlyTheRoomReserved) {
  // The sizes leave 1, 0 and 2 bytes over after groups of three, so they cover both paddings and
  // none. For 16384 bytes, three quarters of the encoded length is 16386, two more than the room
  // left.
  for (const std::size_t size : {16384u, 16383u, 16382u}) {
    const std::vector<std::uint8_t> chunk(size, 0xA5);
    std::vector<std::uint8_t> out(3, 1);
    out.reserve(3 + size);
    const auto* room = out.data();
    ASSERT_TRUE(decode_base64(encode_base64(chunk), out)) << size;
    EXPECT_EQ(out.data(), room) << size;
    EXPECT_EQ(out.size(), 3 + size);
  }
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64AndKeepsTheOutput) {
  for (const std::string_view bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zm-_", "=Zm9", "Zg==Zg==", "Zm9v\n"}) {
    // The bytes already there reveal a partial write: "Zm9v!A==" begins with a valid group that
    // must not stay behind.
    std::vector<std::uint8_t> out{1, 2};
    EXPECT_FALSE(decode_base64(bad, out)) << bad;
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2})) << bad;
  }
}

} // namespace
} // namespace quenra::transfer
