/*
 * Turns bytes into the text forms the gateway uses: hex, prefixed digests and Base64, plus random
 * hex and a UUID shape check. Digests go through OpenSSL and come out as lowercase hex behind the
 * algorithm's name. Unavailable algorithms or random bytes throw, while malformed text yields an
 * empty optional or false.
 */
#include "digest.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

namespace quenra::gateway {
namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's 6-bit value, -1 for a character outside the alphabet ('=' included).
constexpr std::array<std::int32_t, 256> base64_values = [] {
  // Built at compile time with an entry for every byte value, so the decoder can index it with any
  // input byte without a range check.
  std::array<std::int32_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < base64_alphabet.size(); ++i)
    values[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<std::int32_t>(i);
  return values;
}();

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

} // namespace

std::string hex_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned, since a negative char would index outside the digits. 0xaf gives 'a', then
  // 'f'.
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

sha256_stream::sha256_stream() : m_ctx(EVP_MD_CTX_new()) {
  if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

void sha256_stream::update(std::string_view bytes) { EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size()); }

std::string sha256_stream::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int length = 0;
  // Finalises the context, so a stream yields one digest and takes no more bytes afterwards.
  EVP_DigestFinal_ex(m_ctx.get(), md.data(), &length);
  return std::string(digest_prefix) + hex_encode(std::string_view(reinterpret_cast<const char*>(md.data()), length));
}

std::string sha256_digest(std::string_view bytes) {
  sha256_stream stream;
  stream.update(bytes);
  return stream.finish();
}

std::string call_fingerprint(std::string_view call_text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int length = 0;
  if (EVP_Digest(call_text.data(), call_text.size(), md.data(), &length, EVP_blake2b512(), nullptr) != 1)
    throw std::runtime_error("BLAKE2b is not available");
  return "blake2b512:" + hex_encode(std::string_view(reinterpret_cast<const char*>(md.data()), length));
}

bool is_digest_string(std::string_view text) {
  // The prefix is 7 characters, so only texts of 71 pass. Refusing uppercase gives each digest a
  // single spelling, so digests can be compared as strings.
  if (text.size() != digest_prefix.size() + 64 || !text.starts_with(digest_prefix)) return false;
  for (char c : text.substr(digest_prefix.size()))
    if (!is_lower_hex(c)) return false;
  return true;
}

std::string base64_encode(std::string_view bytes) {
  // Sized once and written by index: this runs over every downloaded chunk.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    // Three bytes become one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, which
    // gives 19, 22, 5, 46 and so "TWFu".
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    o[0] = base64_alphabet[(v >> 18) & 63];
    o[1] = base64_alphabet[(v >> 12) & 63];
    o[2] = base64_alphabet[(v >> 6) & 63];
    o[3] = base64_alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "M" gives 0x4D0000, indexes 19 and 16, and so "TQ==".
    unsigned v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    o[0] = base64_alphabet[(v >> 18) & 63];
    o[1] = base64_alphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? base64_alphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Also guarantees that a text which is not empty has at least four characters, which the look at
  // the second-last one below relies on. Empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // Eight characters ending in "==" give 2 * 3 - 2 = 4 bytes.
  std::string out(text.size() / 4 * 3 - pad, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Every group but the last has no padding; '=' decodes as invalid there.
  std::size_t full = text.size() - (pad ? 4 : 0);
  // Errors are gathered here and tested once after the loop, which keeps the loop free of
  // branches. Valid groups fill only 24 bits and never turn it negative.
  std::int32_t bad = 0;
  for (std::size_t i = 0; i < full; i += 4, o += 3) {
    std::int32_t v = (base64_values[in[i]] << 18) | (base64_values[in[i + 1]] << 12) | (base64_values[in[i + 2]] << 6) |
                     base64_values[in[i + 3]];
    bad |= v; // an invalid character is -1 and sets the sign bit
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  if (bad < 0) return std::nullopt;
  if (pad) {
    const unsigned char* last = in + full;
    int a = base64_values[last[0]], b = base64_values[last[1]];
    // With two pads the third character is known to be '=' and counts as zero; a '=' in either of
    // the first two places still fails the next test.
    int c = pad == 1 ? base64_values[last[2]] : 0;
    if (a < 0 || b < 0 || c < 0) return std::nullopt;
    // "TQ==" gives 0x4D0000, whose low 16 bits are zero, and decodes to "M". "TR==" gives 0x4D1000
    // and is refused, though its first byte is the same.
    unsigned v = (static_cast<unsigned>(a) << 18) | (static_cast<unsigned>(b) << 12) | (static_cast<unsigned>(c) << 6);
    // Bits left over by the padding must be zero, so each text has one decoding only.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return std::nullopt;
    o[0] = static_cast<unsigned char>(v >> 16);
    if (pad == 1) o[1] = static_cast<unsigned char>(v >> 8);
  }
  return out;
}

std::string random_hex(std::size_t byte_count) {
  std::string bytes(byte_count, '\0');
  // The result has two characters per byte, so 16 bytes give 32. The count must fit in an int, as
  // RAND_bytes takes one.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(byte_count)) != 1)
    throw std::runtime_error("no random bytes available");
  return hex_encode(bytes);
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Checks the 8-4-4-4-12 shape only: hex digits of either case pass, and the version and
    // variant digits are not examined.
    if (dash_place ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

} // namespace quenra::gateway
