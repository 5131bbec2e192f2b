/*
 * Turns bytes into lower-case hex text, either as a labelled SHA-256 digest of the caller's data
 * or as random text from the kernel's generator. Digests, random tokens and UUIDs all pass through
 * one hex helper. Nothing is stored between calls.
 */
#include "transfer/sha256.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace quenra::transfer {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// High half first: 0x4A gives "4a".
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 0xF];
  }
  return text;
}

void fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The kernel may give fewer bytes than asked, or be interrupted, so each round asks only for
    // the rest.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      throw std::runtime_error("no random bytes");
    }
  }
}

} // namespace

std::string sha256_text(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // EVP_Digest is OpenSSL's one-shot form; SHA-256 cannot fail on a valid buffer.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return "sha256:" + hex(digest);
}

std::string random_hex(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  fill_random(bytes);
  return hex(bytes);
}

std::string random_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  // Version 4 goes in the high half of byte 6 (0xAB becomes 0x4B), the variant in the top two bits
  // of byte 8 (0xFF becomes 0xBF).
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string digits = hex(bytes);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

} // namespace quenra::transfer
