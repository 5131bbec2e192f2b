/*
 * Declares the settings that one pass over the command line yields, with the values that hold when
 * an option is absent.
 */
#pragma once
// Command-line options of the stand-in gateway.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "outcome.hpp"

namespace quenra::gateway {

inline constexpr int default_port = 8185;
// 16 * 1024 * 1024 is the 16777216 quoted in the help text.
inline constexpr std::size_t default_replay_max_bytes = 16 * 1024 * 1024;

struct gateway_options {
  int port = default_port;
  // Empty in a fresh struct; parse_options sets the default directory before reading any argument.
  std::filesystem::path data_dir;
  std::vector<std::string> tokens;
  std::vector<std::filesystem::path> token_files;
  std::vector<std::string> faults; // JSON fault objects given with --fault
  std::string network = "quenra-standin";
  std::size_t replay_max_bytes = default_replay_max_bytes;
  std::size_t max_open_uploads = 512;
  std::int64_t idle_upload_seconds = 300;
  bool record_requests = false;
  bool show_help = false;
};

outcome<gateway_options> parse_options(int argc, const char* const argv[]);
std::filesystem::path default_data_dir();
const char* help_text();

} // namespace quenra::gateway
