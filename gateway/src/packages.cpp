/*
 * Keeps package and staging records both in memory and as one JSON file each under the root
 * directory. The constructor loads what earlier runs left; build_references adds a package under
 * the digest of its content, and stage_native checks such a package against the object store and
 * adds a staging record. New records go to disk before they enter memory, and m_mutex guards the
 * two in-memory collections.
 */
#include "packages.hpp"

#include "atomic_file.hpp"
#include "digest.hpp"
#include "time_text.hpp"

namespace quenra::gateway {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view pakko_app = "pakko";

// Fewer than four bytes, or none, simply fail both comparisons.
bool has_zip_signature(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

} // namespace

// Loads without the lock, since no other thread can have this object before the constructor ends.
// create_directories accepts directories that already exist, so first and later starts take the
// same path.
package_store::package_store(fs::path root, const object_store& objects, std::string publisher)
    : m_root(std::move(root)), m_objects(objects), m_publisher(std::move(publisher)) {
  fs::create_directories(m_root / "packages");
  fs::create_directories(m_root / "staging");
  for (const auto& entry : fs::directory_iterator(m_root / "packages")) {
    if (entry.path().extension() != ".json") continue;
    // With exceptions turned off, bad JSON gives a discarded value. A file that cannot be read
    // becomes an empty text, which is not JSON either, so both are skipped and do not stop the
    // start.
    auto record = json::parse(read_whole_file(entry.path()).value_or(""), nullptr, false);
    if (!record.is_discarded() && record.contains("digest"))
      m_packages.emplace(record["digest"].get<std::string>(), record);
  }
  for (const auto& entry : fs::directory_iterator(m_root / "staging")) {
    if (entry.path().extension() != ".json") continue;
    auto record = json::parse(read_whole_file(entry.path()).value_or(""), nullptr, false);
    // Directory order is unspecified, so after a restart the staged list need not follow the order
    // of staging.
    if (!record.is_discarded()) m_staged.push_back(record);
  }
}

// Answers the existing record when the same content was built before, and otherwise writes a new
// one. The request is checked and hashed before the lock is taken.
outcome<json> package_store::build_references(const package_request& request) {
  if (request.files.empty()) return failure{"a package needs at least one file"};
  for (const auto& [path, object] : request.files) {
    // The search for ".." is a plain text match, so a harmless name such as "a..b" is refused too.
    if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos)
      return failure{"file path \"" + path + "\" must be relative and must not contain \"..\""};
    auto found = m_objects.reference(pakko_app, object);
    if (!found.ok()) return failure{"file " + path + ": " + found.error()};
  }
  // The digest covers what the package is, not when it was made, so a rebuild gives the same digest.
  json content = {{"format", "pakko-references-v2"},      {"name", request.name},
                  {"version", request.version},           {"files", request.files},
                  {"dependencies", request.dependencies}, {"publisher", m_publisher}};
  // The JSON library keeps object keys sorted, so equal content dumps to equal text and gives the
  // same digest. Reordering the dependencies gives another one, because arrays keep their order.
  std::string digest = sha256_digest(content.dump());
  json record = content;
  record["digest"] = digest;

  std::lock_guard lock(m_mutex);
  // The lock is held from this lookup to the emplace, so two equal builds at once produce one
  // record. The second caller gets the first one's created_at.
  if (auto it = m_packages.find(digest); it != m_packages.end()) return it->second;
  record["created_at"] = utc_now_text();
  auto written =
      write_file_atomically(m_root / "packages" / (digest.substr(digest_prefix.size()) + ".json"), record.dump(2));
  // Returning before the emplace keeps a package that never reached the disk out of memory.
  if (!written.ok()) return failure{written.error()};
  m_packages.emplace(digest, record);
  return record;
}

// Copies the package under the lock and runs the checks without it, so reads from the object store
// do not block other calls. The lock is taken again only to append the result.
outcome<json> package_store::stage_native(const std::string& digest, const std::string& authority) {
  json package;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_packages.find(digest);
    if (it == m_packages.end()) return failure{"no package " + digest};
    package = it->second;
  }
  if (authority != package["publisher"].get<std::string>())
    return failure{"native signature check failed: authority " + authority + " is not the package publisher " +
                   package["publisher"].get<std::string>()};
  bool has_zip = false;
  for (const auto& [path, object] : package["files"].items()) {
    auto id = object.get<std::string>();
    // Presence is tested for every file, before the skip of names without ".zip". That comparison
    // is case-sensitive, so "a.ZIP" does not count as an archive.
    if (!m_objects.reference(pakko_app, id).ok())
      return failure{"native signature check failed: file " + path + " (" + id + ") is no longer stored"};
    if (!path.ends_with(".zip")) continue;
    has_zip = true;
    // Chunk 0 is enough, because the signature is in the first four bytes.
    auto first = m_objects.read_chunk(pakko_app, id, 0);
    if (!first.ok() || !has_zip_signature(first.value()))
      return failure{"native signature check failed: " + path + " is not a ZIP archive"};
  }
  if (!has_zip) return failure{"native signature check failed: the package holds no .zip file"};

  // The time and random part make each staging distinct, so staging one package twice gives two
  // records and two files.
  json staging = {{"staging_id", sha256_digest(digest + "\n" + utc_now_text() + random_hex(8))},
                  {"package", digest},
                  {"name", package["name"]},
                  {"version", package["version"]},
                  {"authority", authority},
                  {"state", "staged"},
                  {"signature_check",
                   {{"verified", true},
                    {"checks", json::array({"authority_is_publisher", "referenced_objects_present", "zip_signature"})},
                    {"cryptographic", false}}},
                  {"installed", false},
                  {"activated", false},
                  {"staged_at", utc_now_text()}};
  auto id = staging["staging_id"].get<std::string>();
  auto written =
      write_file_atomically(m_root / "staging" / (id.substr(digest_prefix.size()) + ".json"), staging.dump(2));
  // As with packages, a failed write leaves the in-memory list unchanged.
  if (!written.ok()) return failure{written.error()};
  std::lock_guard lock(m_mutex);
  m_staged.push_back(staging);
  return staging;
}

// Copies both collections under the lock, so the answer stays valid while others add records.
json package_store::list() const {
  std::lock_guard lock(m_mutex);
  json packages = json::array();
  for (const auto& [digest, record] : m_packages) packages.push_back(record);
  return {{"packages", packages}, {"staged", m_staged}};
}

outcome<json> package_store::find(const std::string& digest) const {
  std::lock_guard lock(m_mutex);
  auto it = m_packages.find(digest);
  if (it == m_packages.end()) return failure{"no package " + digest};
  return it->second;
}

} // namespace quenra::gateway
