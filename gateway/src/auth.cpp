/*
 * Decides whether a request carries an accepted access token. check_token takes the token from the
 * headers, reports an empty one as missing, and otherwise has token_set hash it and compare it
 * with the stored hashes. read_token_file yields a list of the kind token_set is built from.
 */
#include "auth.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace quenra::gateway {
namespace {

std::array<unsigned char, 32> hash_token(std::string_view token) {
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  EVP_Digest(token.data(), token.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

} // namespace

token_set::token_set(const std::vector<std::string>& tokens) {
  // Empty entries are dropped; one kept would make accepts() say yes to an empty token.
  for (const auto& token : tokens)
    if (!token.empty()) m_hashes.push_back(hash_token(token));
}

bool token_set::accepts(std::string_view token) const {
  auto candidate = hash_token(token);
  bool found = false;
  // No early exit: all hashes are compared, so the time taken does not show which one matched.
  for (const auto& hash : m_hashes) found |= CRYPTO_memcmp(hash.data(), candidate.data(), hash.size()) == 0;
  return found;
}

std::string request_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  std::string_view authorization = trim(header);
  constexpr std::string_view scheme = "bearer ";
  // The length test comes first because std::equal reads seven characters. Only the header's side
  // is lowered, so "BEARER x" matches too.
  if (authorization.size() > scheme.size() &&
      std::equal(scheme.begin(), scheme.end(), authorization.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    auto token = trim(authorization.substr(scheme.size()));
    if (!token.empty()) return std::string(token);
  }
  // Reached also when Authorization uses another scheme, such as Basic.
  const std::string fallback = req.get_header_value("X-Quenra-Auth");
  return std::string(trim(fallback));
}

auth_verdict check_token(const token_set& tokens, const httplib::Request& req) {
  std::string token = request_token(req);
  if (token.empty()) return auth_verdict::missing;
  return tokens.accepts(token) ? auth_verdict::accepted : auth_verdict::refused;
}

outcome<std::vector<std::string>> read_token_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return failure{"cannot read token file " + path.string()};
  std::vector<std::string> tokens;
  std::string line;
  while (std::getline(in, line)) {
    // Trimming also removes the carriage return of CRLF files; blank lines are skipped.
    auto token = trim(line);
    if (!token.empty()) tokens.emplace_back(token);
  }
  return tokens;
}

} // namespace quenra::gateway
