#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quenra::commands {

struct child_outcome {
  enum class kind { exited, timed_out, failed }; // failed: could not be started or waited for
  kind how = kind::failed;
  int exit_code = -1; // for `exited`; -1 when the child ended by a signal
  std::string output; // standard output, when captured
};

using child_handler = std::function<void(child_outcome)>;

// Runs `argv` (argv[0] looked up on PATH) in a process group of its own, with standard input
// from /dev/null and standard error discarded, and no other descriptor of the host's. Standard
// output is kept when `capture_output`. When the time limit passes the whole group is killed and
// reaped; so is it when the runtime shuts down first. The child itself is killed by the kernel
// if the host dies (parent-death signal, tied to the thread that started it: start children
// only from threads that live as long as the runtime). Waits without blocking a worker thread;
// `done` runs once, on a thread of `executor`.
void run_child(asio::any_io_executor executor, std::vector<std::string> argv, std::chrono::milliseconds time_limit,
               bool capture_output, child_handler done);

} // namespace quenra::commands
