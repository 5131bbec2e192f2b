/*
 * Picks the download folder, clears leftovers of broken-off saves from a folder in the background,
 * and opens a folder through the desktop's default handler for its URI.
 */
#include "shell/desktop_folder.hpp"

#include "shell/gobject_ptr.hpp"
#include "transfer/saved_file.hpp"

#include <gio/gio.h>

namespace quenra::shell {

std::filesystem::path download_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads ? downloads : g_get_home_dir();
}

void remove_stale_saves(const std::filesystem::path& folder) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  // The task owns this copy of the path, because the caller's reference may be gone before the
  // thread reads it.
  g_task_set_task_data(task, new std::filesystem::path(folder),
                       [](gpointer data) { delete static_cast<std::filesystem::path*>(data); });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    transfer::remove_stale_part_files(*static_cast<std::filesystem::path*>(data));
  });
  // The running thread keeps its own reference, so the task outlives this release.
  g_object_unref(task);
}

commands::result<commands::shown_folder> desktop_folder_viewer::show_download_folder() const {
  const std::string path = m_folder.string();
  // Keeps the check from throwing; a folder that cannot be examined counts as missing.
  std::error_code ignored;
  if (!std::filesystem::is_directory(m_folder, ignored)) {
    return commands::fail("The download folder does not exist: " + path);
  }
  const gobject_ptr<GFile> file{g_file_new_for_path(path.c_str())};
  const gchar_ptr uri{g_file_get_uri(file.get())};
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    // Copies the message before the error that holds it is freed.
    const std::string reason = error ? error->message : "no application shows folders";
    g_clear_error(&error);
    return commands::fail("Cannot show the download folder: " + reason);
  }
  return commands::shown_folder{path};
}

} // namespace quenra::shell
