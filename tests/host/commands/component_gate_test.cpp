/*
 * Checks that component control refuses valid requests with one fixed message when the build has
 * no systemd support, and that it starts no process in doing so. Both tests put a fake systemctl
 * in place that would answer happily, run requests on a small runtime and turn the asynchronous
 * handler into a blocking wait through a promise. Bad names, actions and line counts must still
 * get their own messages, which shows that arguments are judged before the platform is. The fake's
 * empty call list at the end proves that no child was started.
 */
#include "commands/async_runtime.hpp"
#include "commands/component_details.hpp"
#include "commands/component_manager.hpp"
#include "commands/component_service.hpp"
#include "fake_systemctl.hpp"

#include <gtest/gtest.h>

#include <future>
#include <type_traits>

namespace {

using namespace quenra::commands;
using quenra::test_support::fake_systemctl;

// This executable builds the component manager as a build without systemd does.
TEST(ComponentManagerWithoutSystemd, RefusesEveryValidPairWithoutStartingAChild) {
  fake_systemctl systemctl;
  // With this answer ready, a query that did reach the fake would succeed, and the check for a
  // failed outcome would notice it.
  systemctl.prints("is-active", "active\n");
  async_runtime runtime(2);
  // Stops at once if the component code was built with systemd support, since the expectations
  // below would then be meaningless.
  ASSERT_FALSE(service_control_supported());

  const auto run = [&](const std::string& name, const std::string& action) {
    std::promise<result<component_status>> settled;
    auto future = settled.get_future();
    manage_component(runtime.executor(), name, action,
                     [&settled](result<component_status> outcome) { settled.set_value(std::move(outcome)); });
    // Blocks until the handler has run. The handler refers to the local promise, so this function
    // must not return before that.
    return future.get();
  };

  int pairs = 0;
  for (const char* name : {"holm", "tresk", "vitrel", "brakka", "pellam"}) {
    for (const char* action : {"start", "stop", "status"}) {
      SCOPED_TRACE(std::string(name) + "/" + action);
      const auto outcome = run(name, action);
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(),
                "Local service management requires Linux systemd; use the configured native gateway on this platform");
      ++pairs;
    }
  }
  // Five names times three actions; the count fails if either list is shortened by mistake.
  EXPECT_EQ(pairs, 15);
  // Key and action are still checked first.
  EXPECT_EQ(run("Holm", "status").error(), "Unknown component");
  EXPECT_EQ(run("holm", "restart").error(), "Invalid action");
  EXPECT_TRUE(systemctl.calls().empty()) << "a child was started";
}

TEST(ComponentServiceWithoutSystemd, RefusesEveryNewActionWithTheSameRefusal) {
  fake_systemctl systemctl;
  systemctl.prints("is-active", "active\n");
  systemctl.prints("is-enabled", "enabled\n");
  async_runtime runtime(2);
  const std::string refusal =
      "Local service management requires Linux systemd; use the configured native gateway on this platform";
  // The tag is an empty object that only carries the record type, so one helper serves handlers
  // with different results. An unexpected success comes back as "<ok>", which equals none of the
  // expected messages.
  const auto error_of = [](auto start, auto tag) {
    using record = typename decltype(tag)::type;
    std::promise<result<record>> settled;
    auto future = settled.get_future();
    start([&settled](result<record> outcome) { settled.set_value(std::move(outcome)); });
    const auto outcome = future.get();
    return outcome.ok() ? std::string("<ok>") : outcome.error();
  };
  const auto restart = [&](const std::string& name) {
    return error_of([&](status_handler done) { restart_component(runtime.executor(), name, std::move(done)); },
                    std::type_identity<component_status>{});
  };
  const auto boot = [&](const std::string& name, const std::string& action) {
    return error_of([&](boot_handler done) { component_boot_state(runtime.executor(), name, action, std::move(done)); },
                    std::type_identity<component_boot>{});
  };
  const auto log = [&](const std::string& name, std::uint32_t lines) {
    return error_of(
        [&](log_handler done) {
          // The empty second field is the cursor: no place to go on from.
          component_log_tail(runtime.executor(), name, {lines, {}}, std::move(done));
        },
        std::type_identity<component_log>{});
  };

  const auto details = [&](const std::string& name) {
    return error_of([&](details_handler done) { query_component_details(runtime.executor(), name, std::move(done)); },
                    std::type_identity<component_details>{});
  };

  for (const char* name : {"holm", "tresk", "vitrel", "brakka", "pellam"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(restart(name), refusal);
    EXPECT_EQ(details(name), refusal);
    for (const char* action : {"enable", "disable", "status"}) EXPECT_EQ(boot(name, action), refusal);
    // 1 and 500 are the two ends of the accepted range, so both must get as far as the platform
    // refusal. The 0 below lies outside and gets the range message instead.
    EXPECT_EQ(log(name, 1), refusal);
    EXPECT_EQ(log(name, 500), refusal);
  }
  // Arguments are still checked first.
  EXPECT_EQ(restart("Holm"), "Unknown component");
  EXPECT_EQ(details("Holm"), "Unknown component");
  // "restart" is no boot action, although restarting exists as a request of its own.
  EXPECT_EQ(boot("holm", "restart"), "Invalid action");
  EXPECT_EQ(log("holm", 0), "Log line count must be from 1 to 500");
  EXPECT_TRUE(systemctl.calls().empty()) << "a child was started";
}

} // namespace
