#include "shell/desktop_folder.hpp"

#include "transfer/saved_file.hpp"

#include <gio/gio.h>

namespace quenra::shell {

std::filesystem::path download_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads ? downloads : g_get_home_dir();
}

void remove_stale_saves(const std::filesystem::path& folder) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new std::filesystem::path(folder),
                       [](gpointer data) { delete static_cast<std::filesystem::path*>(data); });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    transfer::remove_stale_part_files(*static_cast<std::filesystem::path*>(data));
  });
  g_object_unref(task);
}

} // namespace quenra::shell
