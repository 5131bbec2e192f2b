#pragma once
// Access tokens: which are accepted, and what a request carries.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "outcome.hpp"

namespace quenra::gateway {

// Keeps only SHA-256 hashes of the tokens and compares in constant time.
class token_set {
public:
  explicit token_set(const std::vector<std::string>& tokens);
  bool empty() const { return m_hashes.empty(); }
  bool accepts(std::string_view token) const;

private:
  std::vector<std::array<unsigned char, 32>> m_hashes;
};

enum class auth_verdict { accepted, missing, refused };

// Token from "Authorization: Bearer T", else from "X-Quenra-Auth: T".
std::string request_token(const httplib::Request& req);
auth_verdict check_token(const token_set& tokens, const httplib::Request& req);

outcome<std::vector<std::string>> read_token_file(const std::filesystem::path& path);

} // namespace quenra::gateway
