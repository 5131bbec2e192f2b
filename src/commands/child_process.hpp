#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace quenra::commands {

// What a child's output stream keeps: at most `limit` bytes, the first ones or (`keep_end`) the
// last ones; the rest is read and dropped, so a child that floods its output costs no memory and
// is not held up by a full pipe. A limit of 0 sends the stream to /dev/null.
struct output_capture {
  std::size_t limit = 0;
  bool keep_end = false;
};

struct child_request {
  std::vector<std::string> argv; // argv[0] is looked up on PATH
  std::chrono::milliseconds time_limit{0};
  output_capture output; // standard output
  output_capture errors; // standard error
};

struct child_outcome {
  enum class kind { exited, timed_out, failed }; // failed: could not be started or waited for
  kind how = kind::failed;
  std::error_code cause;   // for `failed`: what the system said (ENOENT: not on PATH, ...)
  int exit_code = -1;      // for `exited`; -1 when the child ended by a signal
  std::string output;      // standard output, as far as it is kept
  std::string errors;      // standard error, as far as it is kept
  bool output_cut = false; // standard output was longer than its limit
};

using child_handler = std::function<void(child_outcome)>;

// Runs the request's program in a process group of its own, with standard input from /dev/null
// and no other descriptor of the host's. When the time limit passes the whole group is killed
// and reaped; so is it when the runtime shuts down first. The child itself is killed by the
// kernel if the host dies (parent-death signal, tied to the thread that started it: start
// children only from threads that live as long as the runtime). Waits without blocking a worker
// thread; `done` runs once, on a thread of `executor`.
void run_child(asio::any_io_executor executor, child_request request, child_handler done);

} // namespace quenra::commands
