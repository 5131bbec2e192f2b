/*
 * Runs the current test again in a child process that plays a named role, and waits for that child
 * with a time limit. The role travels in an environment variable, which start_role sets for the
 * child and test_role reads there. A pid from start_role should go to wait_for_exit, which reaps
 * the child.
 */
#include "test_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace quenra::test_support {
namespace {
constexpr const char* role_variable = "QUENRA_TEST_ROLE";
}

std::string test_role() {
  const char* role = std::getenv(role_variable);
  return role ? role : "";
}

pid_t start_role(const std::string& role) {
  // Has to be called from inside a running test, as there is no current test otherwise.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

  std::vector<std::string> variables{std::string(role_variable) + "=" + role};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Drops a role this process was given itself, so the child sees only the new one.
    if (std::string_view(*entry).starts_with(std::string(role_variable) + "=")) continue;
    variables.emplace_back(*entry);
  }
  // Points into the strings of `variables`, which must not change from here until the spawn.
  std::vector<char*> environment;
  for (auto& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "/proc/self/exe";
  char* arguments[] = {program.data(), const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not report through errno.
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child still runs, and its pid once it has ended.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    // A child past the limit is killed and then reaped by a blocking waitpid, so that no zombie
    // stays behind.
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

} // namespace quenra::test_support
