/*
 * Finds and kills the processes a call has left behind, with the mark in their environment as the
 * only link to them. new_call_mark makes the entry for a new call; end_call_descendants scans
 * /proc for it, kills what it finds and scans again. No list of children is kept, so processes the
 * host never started itself are found too.
 */
#include "commands/call_descendants.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <memory>
#include <vector>

namespace quenra::commands {
namespace {

constexpr std::string_view mark_prefix = "QUENRA_COMMAND_CALL=";

struct dir_closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether the process's environment, as /proc shows it, holds `mark` as one whole entry.
bool carries_mark(pid_t pid, std::string_view mark) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false; // gone, or another user's
  std::string environment;
  std::string chunk(16384, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got <= 0) break;
    environment.append(chunk.data(), static_cast<std::size_t>(got));
    if (environment.size() >= environment_read_limit) break;
  }
  ::close(fd);
  for (std::size_t begin = 0; begin < environment.size();) {
    // The last entry may lack its NUL; find then gives npos, which min turns into the end of the
    // text, and the loop ends after it.
    const std::size_t end = std::min(environment.find('\0', begin), environment.size());
    // Whole entries are compared because one mark can begin another: `4120.1` is also the start of
    // `4120.12`, which belongs to a different call.
    if (std::string_view(environment).substr(begin, end - begin) == mark) return true;
    begin = end + 1;
  }
  return false;
}

std::vector<pid_t> processes_carrying(std::string_view mark) {
  std::vector<pid_t> found;
  const std::unique_ptr<DIR, dir_closer> proc{::opendir("/proc")};
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string_view name = entry->d_name;
    pid_t pid = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number, which leaves out entries such as `self` and `meminfo`. The
    // host is skipped so that it cannot kill itself.
    if (parsed.ec != std::errc{} || parsed.ptr != name.data() + name.size() || pid <= 0 || pid == self) continue;
    if (carries_mark(pid, mark)) found.push_back(pid);
  }
  return found;
}

// Through a pidfd, so that a process id reused between the scan and the kill is never hit: the
// mark is checked again once the process is pinned.
bool end_process(pid_t pid, std::string_view mark) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  const bool ended = carries_mark(pid, mark) && ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  return ended;
}

} // namespace

std::string new_call_mark() {
  static std::atomic<std::uint64_t> next{0};
  // The pid keeps the marks of two running hosts apart, the atomic counter those of calls made on
  // different threads; the first call gets `<pid>.1`.
  return std::string(mark_prefix) + std::to_string(::getpid()) + "." + std::to_string(++next);
}

bool is_call_mark(std::string_view entry) { return entry.starts_with(mark_prefix); }

std::size_t end_call_descendants(std::string_view mark) {
  std::size_t ended = 0;
  // The bound keeps a process tree that forks as fast as it is killed from holding the caller
  // forever.
  for (int round = 0; round < call_end_max_rounds; ++round) {
    const std::vector<pid_t> found = processes_carrying(mark);
    if (found.empty()) break;
    for (const pid_t pid : found) ended += end_process(pid, mark) ? 1 : 0;
  }
  return ended;
}

} // namespace quenra::commands
