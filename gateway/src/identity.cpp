/*
 * Reads the node's DID from its file, or draws one and writes it there when nothing could be read.
 * A stored text that fails the form check is reported as a failure and left in place, so the
 * identity is not silently replaced.
 */
#include "identity.hpp"

#include "atomic_file.hpp"
#include "digest.hpp"

namespace quenra::gateway {
namespace {

constexpr std::string_view did_prefix = "did:quenra:";

bool is_node_did(std::string_view text) {
  // After the prefix come exactly 40 lower-case hex digits.
  if (!text.starts_with(did_prefix) || text.size() != did_prefix.size() + 40) return false;
  for (char c : text.substr(did_prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

} // namespace

outcome<std::string> load_or_create_node_did(const std::filesystem::path& data_dir) {
  auto path = data_dir / "node-did";
  if (auto stored = read_whole_file(path)) {
    std::string did = *stored;
    while (!did.empty() && (did.back() == '\n' || did.back() == '\r')) did.pop_back();
    if (is_node_did(did)) return did;
    return failure{path.string() + " does not hold a node DID; remove it to draw a new one"};
  }
  std::string did = std::string(did_prefix) + random_hex(20);
  // Written before it is returned, so a DID that could not be stored is not used.
  auto written = write_file_atomically(path, did + "\n");
  if (!written.ok()) return failure{written.error()};
  return did;
}

} // namespace quenra::gateway
