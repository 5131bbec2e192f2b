/*
 * Runs start, stop and status requests against a fake systemctl and checks the results, the exact
 * child commands and what is left behind afterwards. The fixture's run() posts a request to the
 * runtime and blocks on a future until the handler delivers the outcome. Valid requests run the
 * operation first and then the state query, and a failed operation ends the request before the
 * query. Further tests watch the process side: time limits, memory use, inherited descriptors,
 * lost exit statuses, and children whose host dies.
 */
#include "commands/async_runtime.hpp"
#include "commands/component_manager.hpp"
#include "fake_systemctl.hpp"
#include "test_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace quenra::commands;
using namespace std::chrono_literals;
using quenra::test_support::fake_systemctl;
using quenra::test_support::group_has_live_process;
namespace test_support = quenra::test_support;

// Peak resident memory of this process, in KiB, since the peak was last reset.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // "VmHWM:" is six characters long, so the rest starts at index 6. std::stol skips the padding
    // before the number and stops at the unit after it.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  // A missing line gives -1, which the caller's check for a positive starting value turns into a
  // failure.
  return -1;
}

// Writing 5 to this file makes the kernel set the recorded peak back to the present resident size.
// Without it an earlier, higher peak could hide the growth being measured.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

class ComponentManager : public ::testing::Test {
protected:
  result<component_status> run(const std::string& name, const std::string& action, component_limits limits = {}) {
    std::promise<result<component_status>> settled;
    auto future = settled.get_future();
    manage_component(
        m_runtime.executor(), name, action,
        [&settled](result<component_status> outcome) { settled.set_value(std::move(outcome)); }, limits);
    // Far longer than the limits used here, so it only strikes when the handler is never called;
    // the test then fails instead of blocking for good.
    if (future.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "never settled";
      return fail("<never settled>");
    }
    return future.get();
  }

  // Declared before the runtime, so the fake is destroyed after it.
  fake_systemctl m_systemctl;
  async_runtime m_runtime{2};
};

TEST_F(ComponentManager, RefusesUnknownKeysAndActionsWithoutStartingAChild) {
  // Keys and actions are compared exactly, with no trimming or case folding. The pair "nope" and
  // "restart" is wrong twice and reports the component, which fixes the order of the checks.
  const struct {
    const char* name;
    const char* action;
    const char* expected;
  } cases[] = {
      {"Holm", "status", "Unknown component"},  {" holm", "status", "Unknown component"},
      {"holm ", "status", "Unknown component"}, {"gateway", "status", "Unknown component"},
      {"", "status", "Unknown component"},      {"nope", "restart", "Unknown component"},
      {"holm", "restart", "Invalid action"},    {"holm", "Start", "Invalid action"},
      {"tresk", "", "Invalid action"},          {"pellam", "status ", "Invalid action"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.action);
    const auto outcome = run(c.name, c.action);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.expected);
  }
  EXPECT_TRUE(m_systemctl.calls().empty());
}

TEST_F(ComponentManager, StatusRunsOnlyTheQueryAndReportsTheTable) {
  const struct {
    const char* key;
    const char* unit;
    std::uint16_t port;
  } table[] = {
      {"holm", "quenra-gateway.service", 8185},
      {"tresk", "quenra-tresk.service", 9050},
      {"vitrel", "quenra-vitrel-consensus.service", 8545},
      {"brakka", "brakka-cluster.service", 8186},
      {"pellam", "quenra-pellam.service", 8181},
  };
  // The newline belongs to the fake's output only; the reported status must be the bare word.
  m_systemctl.prints("is-active", "active\n");
  std::vector<std::string> expected_calls;
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.key);
    const auto outcome = run(entry.key, "status");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value().name, entry.key);
    EXPECT_EQ(outcome.value().status, "active");
    EXPECT_EQ(outcome.value().port, entry.port);
    EXPECT_EQ(outcome.value().message, std::string("Observed systemd unit ") + entry.unit);
    expected_calls.push_back(std::string("is-active ") + entry.unit);
  }
  // The fake keeps its calls across the loop, so this compares the whole run: one is-active per
  // key, in table order, and no other command.
  EXPECT_EQ(m_systemctl.calls(), expected_calls);
}

TEST_F(ComponentManager, StartAndStopRunTheOperationThenTheQuery) {
  // The query exits with 3 and still counts as an answer, because it printed a state. Only the
  // printed word decides, not the exit status.
  m_systemctl.prints("is-active", "inactive\n");
  m_systemctl.exits_with("is-active", 3); // what systemctl does for a unit that is not running
  auto outcome = run("vitrel", "stop");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value().status, "inactive");

  m_systemctl.prints("is-active", "active\n");
  m_systemctl.exits_with("is-active", 0);
  outcome = run("tresk", "start");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value().status, "active");
  EXPECT_EQ(outcome.value().port, 9050);

  // Four calls for two requests: the state is read after the operation, so the reported status is
  // the one observed once the operation has finished.
  const std::vector<std::string> expected{"stop quenra-vitrel-consensus.service",
                                          "is-active quenra-vitrel-consensus.service", "start quenra-tresk.service",
                                          "is-active quenra-tresk.service"};
  EXPECT_EQ(m_systemctl.calls(), expected);
}

TEST_F(ComponentManager, MapsEveryFailureToItsMessage) {
  // `cause`: the system's error the result keeps beside the text (0: none, the command judged).
  const struct {
    const char* setup;
    const char* action;
    const char* expected;
    // Left at 0 where the program ran and its result was judged; set to an errno value where it
    // could not be started.
    int cause = 0;
  } cases[] = {
      {"start-fails", "start", "Service operation rejected; verify installed unit and local privileges"},
      {"stop-fails", "stop", "Service operation rejected; verify installed unit and local privileges"},
      {"start-hangs", "start", "Service operation timed out"},
      {"blank-output", "status", "Service state unavailable"},
      {"no-output", "status", "Service state unavailable"},
      {"missing", "start", "Cannot invoke system service manager", ENOENT},
      {"missing", "status", "Cannot read service status", ENOENT},
      {"not-a-program", "start", "Cannot invoke system service manager", ENOEXEC},
      {"not-a-program", "status", "Cannot read service status", ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    // Hides the fixture's fake of the same purpose, so settings from one case cannot leak into the
    // next.
    fake_systemctl systemctl; // fresh per case, first on PATH
    systemctl.prints("is-active", "active\n");
    const std::string setup = c.setup;
    if (setup == "start-fails") systemctl.exits_with("start", 1);
    if (setup == "stop-fails") systemctl.exits_with("stop", 5);
    if (setup == "start-hangs") systemctl.hangs("start");
    // Output made of blank lines and spaces counts as no state at all, just like the empty output
    // of the next case.
    if (setup == "blank-output") systemctl.prints("is-active", "\n\n   \n");
    if (setup == "no-output") systemctl.prints("is-active", "");
    if (setup == "missing") systemctl.remove();
    if (setup == "not-a-program") systemctl.not_a_program();

    // The hanging start costs half a second here instead of the default limit, while the status
    // query keeps a generous one.
    const auto outcome = run("holm", c.action, component_limits{.operation = 500ms, .status = 5s});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.expected);
    EXPECT_EQ(outcome.cause().value(), c.cause) << outcome.cause().message();
    // A rejected or timed-out operation must end the request: one recorded call means that
    // is-active was not run, even though the fake would have answered "active".
    if (setup == "start-fails" || setup == "stop-fails" || setup == "start-hangs") {
      EXPECT_EQ(systemctl.calls().size(), 1u) << "no status query after a failed operation";
    }
  }
}

TEST_F(ComponentManager, StatusQueryTimesOutAfterFiveSecondsAndLeavesNoProcess) {
  m_systemctl.hangs("is-active");
  const auto started = std::chrono::steady_clock::now();
  // No limits are passed, so this measures the default one for the status query.
  const auto outcome = run("holm", "status");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Service status timed out");
  // Only the lower bound is checked, since a busy machine may take longer to settle the call.
  EXPECT_GE(waited, 5s);

  const int group = m_systemctl.hung_group("is-active");
  ASSERT_GT(group, 0);
  // The group is killed when the limit passes; give the kernel a moment to finish it off.
  bool alive = true;
  // Up to 100 looks, 20 ms apart, so about two seconds before the group counts as still alive.
  for (int i = 0; i < 100 && alive; ++i) {
    alive = group_has_live_process(group);
    if (alive) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(alive) << "the hung systemctl (or its sleep) outlived the call";
}

TEST_F(ComponentManager, KeepsOnlyABoundedPartOfAFloodingStatusOutput) {
  // The state word comes first; what follows is read and dropped, not kept.
  constexpr std::size_t flood = std::size_t{48} << 20;
  m_systemctl.prints("is-active", "active\n");
  m_systemctl.floods("is-active", flood);
  // The reset has to come before the first reading, so that both readings refer to the same peak.
  reset_peak_resident();
  const long before = peak_resident_kib();
  const auto outcome = run("holm", "status");
  const long grown = peak_resident_kib() - before;
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value().status, "active");
  ASSERT_GT(before, 0);
  EXPECT_LT(grown, 16 * 1024) << "KiB of peak memory grew while the child printed " << flood << " bytes";
}

TEST_F(ComponentManager, ChildReapedElsewhereCountsAsNotAwaited) {
  // With SIGCHLD ignored the kernel reaps children itself and their exit status is lost.
  m_systemctl.prints("is-active", "active\n");
  // The disposition belongs to the whole process. It is put back before the first ASSERT, because
  // a failing ASSERT leaves the test at once and later tests would inherit the ignored signal.
  const auto previous = ::signal(SIGCHLD, SIG_IGN);
  const auto status = run("holm", "status");
  const auto operation = run("holm", "start");
  ::signal(SIGCHLD, previous);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Cannot read service status");
  // The error of waiting for a child that no longer exists. The word "active" was printed, yet
  // without an exit status the query does not count as answered.
  EXPECT_EQ(status.cause().value(), ECHILD);
  ASSERT_FALSE(operation.ok());
  EXPECT_EQ(operation.error(), "Cannot invoke system service manager");
  EXPECT_EQ(operation.cause().value(), ECHILD);
}

TEST_F(ComponentManager, ChildInheritsNoDescriptorBeyondTheStandardThree) {
  // Left open across exec on purpose, as a descriptor some library forgot to mark would be.
  const auto marker = m_systemctl.dir() / "inherited-marker";
  const int leaked = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
  // Makes sure that the marker is not itself one of the standard three, which the check would let
  // pass.
  ASSERT_GE(leaked, 3);
  // The query now prints its own descriptor table, which comes back as the status text and is
  // taken apart below.
  m_systemctl.lists_descriptors("is-active");
  const auto outcome = run("holm", "status");
  ::close(leaked);
  ASSERT_TRUE(outcome.ok()) << outcome.error();

  // Lines of `ls -l /proc/self/fd` as "... 1 -> pipe:[123]"; beyond 0-2 only the listing's own
  // open directory may show.
  const std::regex entry(R"((\d+) -> (.*))");
  std::vector<int> standard;
  std::vector<std::string> inherited;
  std::istringstream lines(outcome.value().status);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // Lines without an arrow, such as the listing's total, describe no descriptor.
    if (!std::regex_search(line, match, entry)) continue;
    const int fd = std::stoi(match[1]);
    if (fd <= 2) {
      standard.push_back(fd);
    } else if (!match[2].str().starts_with("/proc/")) {
      // The marker would end up here, as its path does not start with /proc/; the whole line is
      // kept for the failure message.
      inherited.push_back(line);
    }
  }
  // All three must be present as well: a child started with a standard descriptor closed would
  // fail here.
  EXPECT_EQ(standard, (std::vector<int>{0, 1, 2})) << outcome.value().status;
  EXPECT_TRUE(inherited.empty()) << "inherited: " << ::testing::PrintToString(inherited);
}

// The host, as a process of its own, starts a `systemctl start` that hangs and then either is
// killed or exits on its own; the hanging child must not be left running in either case.
TEST(ComponentChildren, DoNotOutliveTheirHost) {
  // The same test body serves two processes. With a role set it plays the host and ends inside
  // this block; without one it is the observer that starts such hosts and watches their children.
  const std::string role = test_support::test_role();
  if (!role.empty()) {
    // The outcome is dropped, since the start never finishes. The shared runtime is used because
    // it must still exist when the static destructors run.
    manage_component(shared_runtime().executor(), "holm", "start", [](result<component_status>) {});
    const char* pid_file = std::getenv("QUENRA_TEST_PID_FILE");
    // Waits up to ten seconds (500 times 20 ms) for the child's pid file, so that the host does
    // not end before there is a child to leave behind.
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(20ms);
    if (role == "host-exits") std::exit(0); // static destructors: the shared runtime's among them
    std::this_thread::sleep_for(60s);       // waits to be killed
    // Reached only if nobody killed the host. It skips the static destructors, so no cleanup runs
    // on this path.
    std::_Exit(3);
  }

  for (const std::string way : {"host-killed", "host-exits"}) {
    SCOPED_TRACE(way);
    fake_systemctl systemctl;
    systemctl.hangs("start");
    ::setenv("QUENRA_TEST_PID_FILE", systemctl.pid_file("start").c_str(), 1);
    // The host reads the pid file's path from its environment, so the variable must be set before
    // this start.
    const pid_t host = test_support::start_role(way);
    ASSERT_GT(host, 0);
    int child = -1;
    for (int i = 0; i < 500 && child <= 0; ++i) {
      // Zero or less means that the child has not reported yet.
      child = systemctl.hung_group("start");
      if (child <= 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(child, 0) << "the hanging child never started";

    // SIGKILL cannot be caught, so no destructor or handler of the host gets to run; the child has
    // to end all the same.
    if (way == "host-killed") ::kill(host, SIGKILL);
    const auto status = test_support::wait_for_exit(host, 20s);
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    if (way == "host-exits") {
      // The clean exit also shows that tearing down the runtime with a request still pending
      // neither crashes nor blocks.
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }

    bool alive = true;
    for (int i = 0; i < 250 && alive; ++i) {
      alive = group_has_live_process(child);
      if (alive) std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(alive) << "the child outlived its host";
    // After a failure the test cleans up itself. The negative number addresses the whole process
    // group, so the helpers of the fake go too.
    if (alive) ::kill(-child, SIGKILL);
  }
}

} // namespace
