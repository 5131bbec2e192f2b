/*
 * Puts a file in place in one step: the content goes to a temp file beside the target, is synced,
 * renamed over the target, and the folder is synced. The string overload passes write_all to the
 * callback overload, which does this work. The data's fsync must precede the rename, or a crash
 * could leave the final name on incomplete content.
 */
#include "atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "digest.hpp"

namespace quenra::gateway {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  // On self-assignment the descriptor would be closed and its stale number kept.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

unique_fd::~unique_fd() {
  if (m_fd >= 0) ::close(m_fd);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept only part; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

void sync_folder(const std::filesystem::path& folder) {
  unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

outcome<done> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomically(path, [bytes](int fd) { return write_all(fd, bytes); });
}

outcome<done> write_file_atomically(const std::filesystem::path& path, const std::function<bool(int fd)>& write) {
  // The ".tmp-" prefix lets start-up sweep leftovers of a crash.
  auto temp = path.parent_path() / (".tmp-" + random_hex(8) + "-" + path.filename().string());
  {
    // O_EXCL refuses an existing name, so another writer's temp file is never reused.
    unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return failure{"cannot create " + temp.string() + ": " + std::strerror(errno)};
    if (!write(fd.get()) || ::fsync(fd.get()) != 0) {
      // Saved first, because unlink may overwrite errno.
      std::string reason = std::strerror(errno);
      ::unlink(temp.c_str());
      return failure{"cannot write " + temp.string() + ": " + reason};
    }
  }
  // Both names share a folder, so the rename stays within one directory and replaces any older
  // file atomically.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return failure{"cannot rename into " + path.string() + ": " + reason};
  }
  sync_folder(path.parent_path());
  return done{};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

} // namespace quenra::gateway
