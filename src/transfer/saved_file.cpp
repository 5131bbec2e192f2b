#include "transfer/saved_file.hpp"

#include "transfer/sha256.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quenra::transfer {
namespace {

constexpr std::string_view save_failed = "Could not save the file: ";
constexpr std::size_t max_name_bytes = 200;

commands::command_error failure(int error) { return commands::fail(std::string(save_failed) + std::strerror(error)); }

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Gives `from` the name `to` unless `to` exists: 0, else the error (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails the same way when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

} // namespace

bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > max_name_bytes || name.front() == '.') return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const std::size_t dot = name.rfind('.');
  const std::size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, stem)) + " (" + std::to_string(n) + ")" + std::string(name.substr(stem));
}

commands::result<std::filesystem::path> save_new_file(const std::filesystem::path& directory, std::string_view name,
                                                      std::span<const std::uint8_t> bytes) {
  if (!plain_file_name(name)) return commands::fail("Invalid file name");
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  if (made) return failure(made.value());

  const std::filesystem::path temporary = directory / ("." + std::string(name) + "." + random_hex(8) + ".part");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  const bool written = write_all(fd, bytes);
  const int write_error = errno;
  if (::close(fd) != 0 || !written) {
    const int error = written ? errno : write_error;
    ::unlink(temporary.c_str());
    return failure(error);
  }
  for (int n = 0; n <= max_name_suffix; ++n) {
    std::filesystem::path target = directory / numbered_name(name, n);
    const int error = rename_no_replace(temporary, target);
    if (error == 0) return target;
    if (error != EEXIST) {
      ::unlink(temporary.c_str());
      return failure(error);
    }
  }
  ::unlink(temporary.c_str());
  return failure(EEXIST);
}

} // namespace quenra::transfer
