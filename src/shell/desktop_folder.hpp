#pragma once

#include "commands/folder_viewer.hpp"

#include <filesystem>

namespace quenra::shell {

// Where the window saves verified downloads: the desktop's download folder, as the web view's own
// downloads go, else the home folder.
std::filesystem::path download_folder();

// Removes what saves killed midway left in `folder`, on a worker thread so that the window's
// start-up does not wait for the folder to be read.
void remove_stale_saves(const std::filesystem::path& folder);

// Shows `folder` in the desktop's default application for folders (its file manager). Call on
// the main thread.
class desktop_folder_viewer final : public commands::folder_viewer {
public:
  explicit desktop_folder_viewer(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  commands::result<commands::shown_folder> show_download_folder() const override;

private:
  std::filesystem::path m_folder;
};

} // namespace quenra::shell
