#include "commands/child_process.hpp"

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <memory>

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

struct spawn_actions {
  posix_spawn_file_actions_t actions;
  spawn_actions() { posix_spawn_file_actions_init(&actions); }
  ~spawn_actions() { posix_spawn_file_actions_destroy(&actions); }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
};

struct spawn_attributes {
  posix_spawnattr_t attributes;
  spawn_attributes() { posix_spawnattr_init(&attributes); }
  ~spawn_attributes() { posix_spawnattr_destroy(&attributes); }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;
};

// Starts the child; returns its pid and (when capturing) the read end of its standard output.
pid_t spawn(const std::vector<std::string>& argv, bool capture_output, unique_fd& output) {
  std::array<int, 2> pipe_ends{-1, -1};
  if (capture_output && ::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return -1;
  unique_fd read_end(pipe_ends[0]);
  unique_fd write_end(pipe_ends[1]);

  spawn_actions actions;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture_output) {
    posix_spawn_file_actions_adddup2(&actions.actions, write_end.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  spawn_attributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigfillset(&default_signals);
  posix_spawnattr_setsigmask(&attributes.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes.attributes, &default_signals);
  // A group of its own, so that a time-out also ends whatever the child started.
  posix_spawnattr_setpgroup(&attributes.attributes, 0);
  posix_spawnattr_setflags(&attributes.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawnp(&pid, arguments[0], &actions.actions, &attributes.attributes, arguments.data(), environ) != 0) {
    return -1;
  }
  output = std::move(read_end);
  return pid;
}

class child_operation : public std::enable_shared_from_this<child_operation> {
public:
  child_operation(asio::any_io_executor executor, child_handler done)
      : m_strand(asio::make_strand(executor)),
        m_timer(m_strand),
        m_exit_watch(m_strand),
        m_output_stream(m_strand),
        m_done(std::move(done)) {}

  ~child_operation() {
    // Never leave a child behind, even if the runtime shuts down while it runs.
    if (m_pid > 0 && !m_reaped) {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  void start(std::vector<std::string> argv, std::chrono::milliseconds limit, bool capture_output) {
    asio::dispatch(m_strand, [self = shared_from_this(), argv = std::move(argv), limit, capture_output] {
      self->start_on_strand(argv, limit, capture_output);
    });
  }

private:
  void start_on_strand(const std::vector<std::string>& argv, std::chrono::milliseconds limit, bool capture_output) {
    unique_fd output;
    m_pid = spawn(argv, capture_output, output);
    if (m_pid <= 0) {
      report({child_outcome::kind::failed, -1, {}});
      return;
    }
    unique_fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    if (exit_fd.get() < 0) {
      // Without a pidfd the child cannot be awaited asynchronously: end it now.
      kill_group();
      ::waitpid(m_pid, nullptr, 0);
      m_reaped = true;
      report({child_outcome::kind::failed, -1, {}});
      return;
    }
    m_exit_watch.assign(exit_fd.release());
    m_exit_watch.async_wait(asio::posix::descriptor_base::wait_read,
                            [self = shared_from_this()](const std::error_code&) { self->on_exit(); });
    if (capture_output) {
      m_output_stream.assign(output.release());
      read_output();
    } else {
      m_output_done = true;
    }
    m_timer.expires_after(limit);
    m_timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (error) return;
      self->kill_group();
      self->report({child_outcome::kind::timed_out, -1, {}});
    });
  }

  void read_output() {
    m_output_stream.async_read_some(asio::buffer(m_chunk),
                                    [self = shared_from_this()](const std::error_code& error, std::size_t length) {
                                      self->m_output.append(self->m_chunk.data(), length);
                                      if (error) {
                                        self->m_output_done = true;
                                        self->maybe_complete();
                                        return;
                                      }
                                      self->read_output();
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
    }
    maybe_complete();
  }

  void maybe_complete() {
    if (!m_reaped || !m_output_done) return;
    std::error_code ignored;
    m_timer.cancel();
    m_exit_watch.close(ignored);
    m_output_stream.close(ignored);
    if (m_wait_failed) {
      report({child_outcome::kind::failed, -1, {}});
      return;
    }
    report({child_outcome::kind::exited, m_exit_code, std::move(m_output)});
  }

  void kill_group() {
    // Also after the leader was reaped by us: the rest of its group may still run. Not when
    // someone else reaped it, since its id may already be reused.
    if (m_pid > 0 && !m_wait_failed) ::kill(-m_pid, SIGKILL);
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
  asio::posix::stream_descriptor m_output_stream;
  child_handler m_done;
  std::array<char, 4096> m_chunk{};
  std::string m_output;
  pid_t m_pid = -1;
  int m_exit_code = -1;
  bool m_reaped = false;
  bool m_wait_failed = false;
  bool m_output_done = false;
  bool m_reported = false;
};

} // namespace

void run_child(asio::any_io_executor executor, std::vector<std::string> argv, std::chrono::milliseconds time_limit,
               bool capture_output, child_handler done) {
  auto operation = std::make_shared<child_operation>(executor, std::move(done));
  operation->start(std::move(argv), time_limit, capture_output);
}

} // namespace quenra::commands
