#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Certificates made when a test runs: a certificate authority of its own and server
// certificates it signs. Nothing here is trusted anywhere but where a test points OpenSSL at it.
namespace quenra::test_support {

struct key_pair_files {
  std::filesystem::path certificate; // PEM
  std::filesystem::path key;         // PEM, unencrypted
};

struct server_certificate_request {
  std::string file_stem;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  // Validity relative to now; negative values are in the past.
  std::chrono::seconds valid_from{-std::chrono::hours(1)};
  std::chrono::seconds valid_until{std::chrono::hours(24)};
};

class test_authority {
public:
  // Makes the authority's key and self-signed certificate and writes the certificate to
  // `directory`/`name`.pem.
  test_authority(std::filesystem::path directory, std::string name);
  ~test_authority();
  test_authority(const test_authority&) = delete;
  test_authority& operator=(const test_authority&) = delete;

  const std::filesystem::path& certificate() const { return m_certificate_file; }
  key_pair_files issue(const server_certificate_request& request) const;

private:
  struct keys;
  std::filesystem::path m_directory;
  std::filesystem::path m_certificate_file;
  std::unique_ptr<keys> m_keys;
};

} // namespace quenra::test_support
