#pragma once

#include "commands/command_result.hpp"

#include <string>
#include <string_view>

namespace quenra::commands {

inline constexpr std::string_view folder_viewer_unavailable = "Showing the download folder is not available here";

struct shown_folder {
  std::string folder; // the download folder's path
};

// Asks the desktop to show the one folder the window saves downloads into. Nothing else can be
// opened this way: the folder is the provider's own, never the caller's.
class folder_viewer {
public:
  virtual ~folder_viewer() = default;
  virtual result<shown_folder> show_download_folder() const = 0;
};

} // namespace quenra::commands
