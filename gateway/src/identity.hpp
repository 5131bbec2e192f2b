#pragma once
// The node's DID: drawn once at random and kept in the data directory.
#include <filesystem>
#include <string>

#include "outcome.hpp"

namespace quenra::gateway {

outcome<std::string> load_or_create_node_did(const std::filesystem::path& data_dir);

} // namespace quenra::gateway
