/*
 * Gathers the system record: the platform names are fixed by the preprocessor when the program is
 * built, while the core count is read anew on each call.
 */
#include "commands/system_info.hpp"

#include <sched.h>

namespace quenra::commands {
namespace {

#if defined(__linux__)
constexpr std::string_view build_os = "linux";
#elif defined(__APPLE__)
constexpr std::string_view build_os = "macos";
#elif defined(__FreeBSD__)
constexpr std::string_view build_os = "freebsd";
#else
constexpr std::string_view build_os = "unknown";
#endif

#if defined(__x86_64__)
constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view build_arch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view build_arch = "x86";
#elif defined(__arm__)
constexpr std::string_view build_arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view build_arch = "riscv64";
#elif defined(__powerpc64__)
constexpr std::string_view build_arch = "powerpc64";
#elif defined(__s390x__)
constexpr std::string_view build_arch = "s390x";
#elif defined(__loongarch64)
constexpr std::string_view build_arch = "loongarch64";
#else
constexpr std::string_view build_arch = "unknown";
#endif

// Stops the build if the label's length changes, so an edit to the label must update this number
// too.
static_assert(native_engine_label.size() == 19);

} // namespace

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. The affinity mask counts the processors it may use, not those
  // installed: a process bound to 4 of 16 gets 4. A failed call or an empty mask gives 1, so the
  // result is never zero.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

system_info get_system_info() {
  return system_info{
      .os = std::string(build_os),
      .arch = std::string(build_arch),
      .client_version = std::string(client_version),
      .cores = available_cores(),
      .native_engine = std::string(native_engine_label),
  };
}

} // namespace quenra::commands
