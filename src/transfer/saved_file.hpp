#pragma once

#include "commands/command_result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace quenra::transfer {

// Candidate names tried when the wanted one is taken: "name (1).ext" up to this number.
inline constexpr int max_name_suffix = 999;
// A temporary file of a save is left only by an exit midway; one older than this is removed.
inline constexpr std::chrono::hours stale_part_age{1};

// A name the page may give a saved file: one plain path component, not hidden.
bool plain_file_name(std::string_view name);

// The name with " (n)" before its extension: "object.bin" -> "object (2).bin"; n = 0 gives the
// name itself.
std::string numbered_name(std::string_view name, int n);

// Writes `bytes` as a new file in `directory` (made if missing), named `name` or, where that is
// taken, the first free numbered name; never over another file. The bytes go to a hidden
// temporary file first, synced, and take their name only when all are written, so a failure, an
// exit or a power loss midway leaves no file under the name. Answers the saved file's path.
// Removes the temporary files of saves that never finished (their exact naming only, regular
// files only, last written more than `older_than` ago) from `directory`; answers how many.
std::size_t remove_stale_part_files(const std::filesystem::path& directory,
                                    std::chrono::seconds older_than = stale_part_age);

commands::result<std::filesystem::path> save_new_file(const std::filesystem::path& directory, std::string_view name,
                                                      std::span<const std::uint8_t> bytes);

} // namespace quenra::transfer
