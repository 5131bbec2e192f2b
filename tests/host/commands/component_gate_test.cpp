#include "commands/async_runtime.hpp"
#include "commands/component_manager.hpp"
#include "fake_systemctl.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace quenra::commands;
using quenra::test_support::fake_systemctl;

// This executable builds the component manager as a build without systemd does.
TEST(ComponentManagerWithoutSystemd, RefusesEveryValidPairWithoutStartingAChild) {
  fake_systemctl systemctl;
  systemctl.prints("is-active", "active\n");
  async_runtime runtime(2);
  ASSERT_FALSE(service_control_supported());

  const auto run = [&](const std::string& name, const std::string& action) {
    std::promise<result<component_status>> settled;
    auto future = settled.get_future();
    manage_component(runtime.executor(), name, action,
                     [&settled](result<component_status> outcome) { settled.set_value(std::move(outcome)); });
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
  EXPECT_EQ(pairs, 15);
  // Key and action are still checked first.
  EXPECT_EQ(run("Holm", "status").error(), "Unknown component");
  EXPECT_EQ(run("holm", "restart").error(), "Invalid action");
  EXPECT_TRUE(systemctl.calls().empty()) << "a child was started";
}

} // namespace
