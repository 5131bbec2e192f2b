#pragma once
// Files that are either wholly written or absent: temp file, fsync, rename, fsync of the folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "outcome.hpp"

namespace quenra::gateway {

outcome<done> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// The same, with the content written by `write` in as many pieces as it likes (false: it failed).
outcome<done> write_file_atomically(const std::filesystem::path& path, const std::function<bool(int fd)>& write);
// Makes a rename into `folder` durable.
void sync_folder(const std::filesystem::path& folder);
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Owns a file descriptor.
class unique_fd {
public:
  unique_fd() = default;
  explicit unique_fd(int fd) : m_fd(fd) {}
  unique_fd(unique_fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd();

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }

private:
  int m_fd = -1;
};

bool write_all(int fd, std::string_view bytes);
// Writes at `offset`, whatever the file position; a retry after a failure overwrites the same bytes.
bool write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

} // namespace quenra::gateway
