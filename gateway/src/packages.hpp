#pragma once
// Reference packages of pakko objects and the staging of native packages.
//
// The native "signature check" here is deliberately simple. Staging succeeds when:
//   1. the package record exists (its digest was answered by build_references);
//   2. `authority` equals the publisher recorded in the package;
//   3. every file the package references still exists in the pakko store;
//   4. at least one referenced file ends in ".zip", and each such file starts with a ZIP
//      signature ("PK\x03\x04", or "PK\x05\x06" for an empty archive).
// No cryptographic signature is verified.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "object_store.hpp"
#include "outcome.hpp"

namespace quenra::gateway {

struct package_request {
  std::string name;
  std::string version;
  std::map<std::string, std::string> files; // path -> object id
  std::vector<std::string> dependencies;
};

class package_store {
public:
  package_store(std::filesystem::path root, const object_store& objects, std::string publisher);

  outcome<nlohmann::json> build_references(const package_request& request);
  outcome<nlohmann::json> stage_native(const std::string& digest, const std::string& authority);
  nlohmann::json list() const;
  outcome<nlohmann::json> find(const std::string& digest) const;

private:
  std::filesystem::path m_root;
  const object_store& m_objects;
  std::string m_publisher;
  mutable std::mutex m_mutex;
  std::map<std::string, nlohmann::json> m_packages; // digest -> record
  std::vector<nlohmann::json> m_staged;
};

} // namespace quenra::gateway
