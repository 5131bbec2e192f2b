#pragma once
// SHA-256 digest strings ("sha256:" + 64 lowercase hex), Base64 and random identifiers.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace quenra::gateway {

inline constexpr std::string_view digest_prefix = "sha256:";

std::string sha256_digest(std::string_view bytes);
bool is_digest_string(std::string_view text);
std::string hex_encode(std::string_view bytes);

// Feeds bytes in pieces; finish() gives the digest string of everything fed.
class sha256_stream {
public:
  sha256_stream();
  void update(std::string_view bytes);
  std::string finish();

private:
  struct ctx_free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, ctx_free> m_ctx;
};

// Names a call for the replay table: BLAKE2b-512, twice as fast as SHA-256 on processors without
// SHA instructions, over the text of a call that may hold a whole chunk.
std::string call_fingerprint(std::string_view call_text);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; anything else (whitespace, URL alphabet, bad padding) is refused.
std::optional<std::string> base64_decode(std::string_view text);

std::string random_hex(std::size_t byte_count);
bool is_uuid(std::string_view text);

} // namespace quenra::gateway
