/*
 * Writes bytes to a new file so that the chosen name appears only once the content is complete.
 * save_new_file checks the name, writes and syncs a hidden temporary file in the same directory,
 * and then gives it the first free name without replacing anything. Names are decoded from UTF-8
 * before they are judged, so the checks see characters and not bytes. Temporary files left by an
 * interrupted save are recognised later by their name pattern and age, and removed.
 */
#include "transfer/saved_file.hpp"

#include "transfer/sha256.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quenra::transfer {
namespace {

constexpr std::string_view save_failed = "Could not save the file: ";
// Stays below the usual 255-byte limit of Linux file systems with room for additions: the
// temporary name is 1 + 1 + 16 + 5 = 23 bytes longer.
constexpr std::size_t max_name_bytes = 200;

commands::command_error failure(int error) { return commands::fail(std::string(save_failed) + std::strerror(error)); }

// write may take only some of the bytes, or be interrupted before it takes any, so the loop
// advances by what was taken and repeats after EINTR.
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
  // These two mean that the flag or the call is not supported; any other error, EEXIST included,
  // is the answer itself.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails the same way when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The code points of `text`, or none when it is not valid UTF-8.
std::optional<std::u32string> strict_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    // Keeps the lead byte's payload bits: for three bytes the mask is 0x7F >> 3 = 0x0F, so E2 82
    // AC goes 0x2, 0x82, 0x20AC.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. C0 AF would decode to '/'
    // in two bytes and is refused as overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += length;
  }
  return out;
}

// Characters that change how a name shows without showing themselves.
bool control_or_direction(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool space_separator(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Makes a rename in `directory` durable; best effort, as the file itself is already synced.
void sync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// ".<name>.<16 hex digits>.part": the temporary files save_new_file makes, and nothing else.
bool own_part_file_name(std::string_view name) {
  constexpr std::string_view suffix = ".part";
  constexpr std::size_t hex_digits = 16;
  // A leading dot, at least one byte of name and a second dot make the shortest match 24 bytes,
  // which keeps the substr calls below in range.
  if (name.size() < 1 + 1 + 1 + hex_digits + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) {
    return false;
  }
  name.remove_suffix(suffix.size());
  const std::string_view hex = name.substr(name.size() - hex_digits);
  const bool all_hex =
      std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  // With the suffix gone, ".a.0123456789abcdef" has 19 bytes: the second dot is at index 2, and
  // the name is the 19 - 18 = 1 byte from index 1.
  return all_hex && name[name.size() - hex_digits - 1] == '.' &&
         plain_file_name(name.substr(1, name.size() - hex_digits - 2));
}

} // namespace

std::size_t remove_stale_part_files(const std::filesystem::path& directory, std::chrono::seconds older_than) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return 0;
  // A recent temporary file may belong to a save that is still writing, so only those last changed
  // at or before the cutoff go.
  const auto cutoff = std::filesystem::file_time_type::clock::now() - older_than;
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // is_regular_file follows links, so a link to a regular file has to be excluded separately.
    if (!own_part_file_name(name) || !entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    const auto changed = entry.last_write_time(error);
    if (error || changed > cutoff) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

bool plain_file_name(std::string_view name) {
  // Refusing a leading dot rules out "." and ".." and keeps saved names apart from the temporary
  // ones.
  if (name.empty() || name.size() > max_name_bytes || name.front() == '.') return false;
  if (name.find('/') != std::string_view::npos) return false;
  const auto code_points = strict_utf8(name);
  if (!code_points || std::any_of(code_points->begin(), code_points->end(), control_or_direction)) return false;
  return !std::all_of(code_points->begin(), code_points->end(), space_separator);
}

// The number goes before the last extension: "a.tar.gz" with 2 becomes "a.tar (2).gz". A name
// without a dot gets it at the end.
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
  // O_EXCL fails if the name exists, even as a link, so nothing already there is written to.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  // Synced before it takes its name, so a power loss never leaves the name on missing bytes.
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  // Kept now because close may overwrite errno.
  const int write_error = errno;
  if (::close(fd) != 0 || !written) {
    const int error = written ? errno : write_error;
    ::unlink(temporary.c_str());
    return failure(error);
  }
  // Number 0 is the name as given, and EEXIST moves on to the next. The rename itself is the test,
  // so nobody can take the name between a check and its use.
  for (int n = 0; n <= max_name_suffix; ++n) {
    std::filesystem::path target = directory / numbered_name(name, n);
    const int error = rename_no_replace(temporary, target);
    if (error == 0) {
      sync_directory(directory);
      return target;
    }
    if (error != EEXIST) {
      ::unlink(temporary.c_str());
      return failure(error);
    }
  }
  ::unlink(temporary.c_str());
  return failure(EEXIST);
}

} // namespace quenra::transfer
