#include "commands/child_process.hpp"

#include "commands/call_descendants.hpp"
#include "commands/command_result.hpp"

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

extern char** environ;

namespace quenra::commands {
namespace {

class unique_fd {
public:
  explicit unique_fd(int fd = -1) : m_fd(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : m_fd(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

private:
  int m_fd;
};

// The program's path as the search path finds it (argv[0] with a slash is taken as it is); empty
// when nothing executable is found.
std::string find_program(const std::string& name) {
  const auto runnable = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
  const char* search = std::getenv("PATH");
  const std::string_view path = search ? search : "/bin:/usr/bin";
  for (std::size_t begin = 0; begin <= path.size();) {
    const std::size_t colon = std::min(path.find(':', begin), path.size());
    const std::string_view dir = path.substr(begin, colon - begin);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (runnable(candidate)) return candidate;
    begin = colon + 1;
  }
  return {};
}

// What the new process sets up before it becomes the program. Lives in the parent's memory, which
// the child shares until its exec.
struct child_setup {
  const char* program;
  char* const* argv;
  char* const* envp;
  std::array<int, 3> standard; // descriptors to become 0, 1 and 2
  pid_t parent;
  int error = 0; // set by the child when it could not become the program
};

// Runs in the child, on its own stack, in the parent's memory while the parent waits: only calls
// that are safe after fork, and nothing that allocates or takes a lock.
int become_program(void* data) {
  auto* setup = static_cast<child_setup*>(data);
  const auto give_up = [setup] {
    setup->error = errno != 0 ? errno : EINVAL;
    ::_exit(127);
  };
  // A group of its own, so that a time-out also ends whatever the child started.
  if (::setpgid(0, 0) != 0) give_up();
  // Killed with the host, however the host ends (sent when the spawning thread ends).
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up();
  if (::getppid() != setup->parent) ::_exit(127); // the host is gone already
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  for (int target = 0; target < 3; ++target) {
    const int source = setup->standard[target];
    if (source == target) {
      if (::fcntl(target, F_SETFD, 0) != 0) give_up(); // keep it across exec
    } else if (::dup2(source, target) != target) {
      give_up();
    }
  }
  // Nothing of the host's beyond the standard three: no socket, pipe or file it happens to hold.
  ::closefrom(3);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  ::execve(setup->program, setup->argv, setup->envp);
  give_up();
  return 127;
}

constexpr std::size_t child_stack_size = 64 * 1024;

// A pipe for one captured stream: the parent's read end and the child's write end.
struct capture_pipe {
  unique_fd read_end;
  unique_fd write_end;
};

bool open_pipe(capture_pipe& pipe) {
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return false;
  pipe.read_end.reset(ends[0]);
  pipe.write_end.reset(ends[1]);
  return true;
}

std::error_code system_error(int code) { return {code, std::generic_category()}; }

// The host's environment with the call's mark added (and no other call's).
std::vector<char*> marked_environment(const std::string& mark) {
  std::vector<char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!is_call_mark(*entry)) entries.push_back(*entry);
  }
  entries.push_back(const_cast<char*>(mark.c_str()));
  entries.push_back(nullptr);
  return entries;
}

// Starts the child; gives its pid, and the read ends of the streams it captures, or why it could
// not start.
result<pid_t> spawn(const child_request& request, const std::string& mark, unique_fd& output, unique_fd& errors) {
  const auto cannot_start = [](std::error_code cause) { return fail("cannot start the program", cause); };
  if (request.argv.empty()) return cannot_start(system_error(EINVAL));
  const std::string program = find_program(request.argv[0]);
  if (program.empty()) return cannot_start(system_error(ENOENT));

  capture_pipe output_pipe;
  capture_pipe error_pipe;
  if (request.output.limit > 0 && !open_pipe(output_pipe)) return cannot_start(last_system_error());
  if (request.errors.limit > 0 && !open_pipe(error_pipe)) return cannot_start(last_system_error());
  const unique_fd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return cannot_start(last_system_error());

  std::vector<char*> arguments;
  for (const auto& argument : request.argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const std::vector<char*> environment = marked_environment(mark);

  const auto target = [&](const capture_pipe& pipe) {
    return pipe.write_end.get() >= 0 ? pipe.write_end.get() : null_device.get();
  };
  child_setup setup{
      .program = program.c_str(),
      .argv = arguments.data(),
      .envp = environment.data(),
      .standard = {null_device.get(), target(output_pipe), target(error_pipe)},
      .parent = ::getpid(),
  };
  // posix_spawn cannot set a parent-death signal, so the child is started the way it starts
  // one: sharing the parent's memory, the parent held until the child has exec'd or failed.
  const auto stack = std::make_unique<char[]>(child_stack_size);
  // No handler of the host's may run in the child before it has reset them.
  sigset_t all_signals;
  sigset_t previous;
  sigfillset(&all_signals);
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  const pid_t pid = ::clone(become_program, stack.get() + child_stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const std::error_code clone_error = pid < 0 ? last_system_error() : std::error_code();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return cannot_start(clone_error);
  if (setup.error != 0) {
    ::waitpid(pid, nullptr, 0);
    return cannot_start(system_error(setup.error));
  }
  output = std::move(output_pipe.read_end);
  errors = std::move(error_pipe.read_end);
  return pid;
}

// One captured stream as it is read: what is kept of it, and whether more came than is kept.
struct stream_reader {
  explicit stream_reader(asio::strand<asio::any_io_executor>& strand) : stream(strand) {}
  asio::posix::stream_descriptor stream;
  output_capture capture;
  std::string kept;
  bool cut = false;
  bool done = true;

  void keep(const char* data, std::size_t length) {
    if (capture.keep_end) {
      kept.append(data, length);
      // Trimmed in steps, so that each byte is moved a bounded number of times.
      if (kept.size() >= 2 * capture.limit) {
        kept.erase(0, kept.size() - capture.limit);
        cut = true;
      }
      return;
    }
    const std::size_t room = capture.limit - std::min(capture.limit, kept.size());
    if (length > room) cut = true;
    kept.append(data, std::min(length, room));
  }

  std::string take() {
    if (capture.keep_end && kept.size() > capture.limit) {
      kept.erase(0, kept.size() - capture.limit);
      cut = true;
    }
    return std::move(kept);
  }
};

class child_operation : public std::enable_shared_from_this<child_operation> {
public:
  child_operation(asio::any_io_executor executor, child_handler done)
      : m_strand(asio::make_strand(executor)),
        m_timer(m_strand),
        m_exit_watch(m_strand),
        m_output(m_strand),
        m_errors(m_strand),
        m_done(std::move(done)) {}

  ~child_operation() {
    // Never leave a child behind, even if the runtime shuts down while it runs.
    if (m_pid > 0 && !m_reaped) {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_pid > 0) end_call_descendants(m_mark);
  }

  void start(child_request request) {
    asio::dispatch(m_strand,
                   [self = shared_from_this(), request = std::move(request)] { self->start_on_strand(request); });
  }

private:
  void start_on_strand(const child_request& request) {
    unique_fd output;
    unique_fd errors;
    auto spawned = spawn(request, m_mark, output, errors);
    if (!spawned.ok()) return report(failed(spawned.cause()));
    m_pid = spawned.value();
    unique_fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    if (exit_fd.get() < 0) {
      const std::error_code cause = last_system_error();
      // Without a pidfd the child cannot be awaited asynchronously: end it now.
      kill_group();
      ::waitpid(m_pid, nullptr, 0);
      m_reaped = true;
      return report(failed(cause));
    }
    m_exit_watch.assign(exit_fd.release());
    m_exit_watch.async_wait(asio::posix::descriptor_base::wait_read,
                            [self = shared_from_this()](const std::error_code&) { self->on_exit(); });
    start_reading(m_output, request.output, std::move(output));
    start_reading(m_errors, request.errors, std::move(errors));
    m_timer.expires_after(request.time_limit);
    m_timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (error) return;
      self->kill_group();
      self->report(ended(child_outcome::kind::timed_out));
    });
  }

  void start_reading(stream_reader& reader, output_capture capture, unique_fd fd) {
    if (fd.get() < 0) return;
    reader.capture = capture;
    reader.done = false;
    reader.stream.assign(fd.release());
    read(reader);
  }

  void read(stream_reader& reader) {
    auto& chunk = &reader == &m_output ? m_output_chunk : m_error_chunk;
    reader.stream.async_read_some(asio::buffer(chunk), [self = shared_from_this(), &reader, &chunk](
                                                           const std::error_code& error, std::size_t length) {
      reader.keep(chunk.data(), length);
      if (error) {
        reader.done = true;
        self->maybe_complete();
        return;
      }
      self->read(reader);
    });
  }

  void on_exit() {
    int status = 0;
    const pid_t waited = ::waitpid(m_pid, &status, WNOHANG);
    if (waited == 0) {
      m_exit_watch.async_wait(asio::posix::descriptor_base::wait_read,
                              [self = shared_from_this()](const std::error_code&) { self->on_exit(); });
      return;
    }
    m_reaped = true;
    if (waited == m_pid) {
      m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Anything the group left running would keep the output pipe open.
      kill_group();
    } else {
      // Reaped elsewhere (SIGCHLD ignored): the exit status is lost.
      m_wait_failed = true;
      kill_group();
    }
    maybe_complete();
  }

  void maybe_complete() {
    if (!m_reaped || !m_output.done || !m_errors.done) return;
    std::error_code ignored;
    m_timer.cancel();
    m_exit_watch.close(ignored);
    m_output.stream.close(ignored);
    m_errors.stream.close(ignored);
    if (m_wait_failed) return report(failed(system_error(ECHILD)));
    std::string output = m_output.take();
    std::string errors = m_errors.take();
    child_outcome outcome = ended(child_outcome::kind::exited);
    outcome.exit_code = m_exit_code;
    outcome.output = std::move(output);
    outcome.errors = std::move(errors);
    outcome.output_cut = m_output.cut;
    report(std::move(outcome));
  }

  // Ends whatever the child started: its process group, and the descendants that left the group.
  void kill_group() {
    // Also after the leader was reaped by us: the rest of its group may still run. Not when
    // someone else reaped it, since its id may already be reused.
    if (m_pid > 0 && !m_wait_failed) ::kill(-m_pid, SIGKILL);
    if (m_pid > 0) end_call_descendants(m_mark);
  }

  static child_outcome ended(child_outcome::kind how) {
    child_outcome outcome;
    outcome.how = how;
    return outcome;
  }

  static child_outcome failed(std::error_code cause) {
    child_outcome outcome = ended(child_outcome::kind::failed);
    outcome.cause = cause;
    return outcome;
  }

  void report(child_outcome outcome) {
    if (m_reported) return;
    m_reported = true;
    auto done = std::move(m_done);
    done(std::move(outcome));
  }

  asio::strand<asio::any_io_executor> m_strand;
  asio::steady_timer m_timer;
  asio::posix::stream_descriptor m_exit_watch;
  stream_reader m_output;
  stream_reader m_errors;
  child_handler m_done;
  std::array<char, 4096> m_output_chunk{};
  std::array<char, 4096> m_error_chunk{};
  std::string m_mark = new_call_mark(); // in the environment of everything the child starts
  pid_t m_pid = -1;
  int m_exit_code = -1;
  bool m_reaped = false;
  bool m_wait_failed = false;
  bool m_reported = false;
};

} // namespace

void run_child(asio::any_io_executor executor, child_request request, child_handler done) {
  auto operation = std::make_shared<child_operation>(executor, std::move(done));
  operation->start(std::move(request));
}

} // namespace quenra::commands
