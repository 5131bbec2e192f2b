#pragma once

#include <filesystem>

namespace quenra::shell {

// Where the window saves verified downloads: the desktop's download folder, as the web view's own
// downloads go, else the home folder.
std::filesystem::path download_folder();

// Removes what saves killed midway left in `folder`, on a worker thread so that the window's
// start-up does not wait for the folder to be read.
void remove_stale_saves(const std::filesystem::path& folder);

} // namespace quenra::shell
