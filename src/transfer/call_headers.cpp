/*
 * Builds the header list once, leaving out both token headers when the token is empty.
 */
#include "transfer/call_headers.hpp"

#include "transfer/secret.hpp"

namespace quenra::transfer {

call_headers::call_headers(const std::string& token)
    : m_list{{"Accept", "application/json"}, {"Content-Type", "application/json"}} {
  if (!token.empty()) {
    m_list.emplace_back("Authorization", "Bearer " + token);
    m_list.emplace_back("X-Quenra-Auth", token);
  }
}

call_headers::~call_headers() {
  // By reference, so the stored strings are overwritten rather than copies of them.
  for (auto& [name, value] : m_list) wipe_secret(value);
}

} // namespace quenra::transfer
