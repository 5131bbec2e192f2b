/*
 * Exercises the startup sequence: the context is built on a thread of its own, handed to the
 * shell, and a failure on the way ends the process with code 101. The steps are replaceable, so
 * the tests plug in a builder, thread creator or shell that records, throws or refuses.
 */
#include "app/startup.hpp"

#include "assets/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace quenra::app {
namespace {

// What the context thread saw of itself.
struct thread_facts {
  std::size_t stack_size = 0;
  std::string name;
  bool on_caller_thread = true;
};
// Filled in on the builder thread and read by the test once build_context_on_thread has returned;
// there is no lock, so this order matters.
thread_facts seen;
pthread_t caller;

// Asks the running thread for its own attributes, which shows what is really in force, then does
// the normal build so that the outcome still holds a full context.
app_context recording_builder(const assets::asset_table& assets) {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &seen.stack_size);
  pthread_attr_destroy(&attr);
  // Linux thread names take at most 16 bytes with the terminator; "quenra-context" needs 15.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  seen.on_caller_thread = pthread_equal(pthread_self(), caller) != 0;
  return build_app_context(assets);
}

app_context throwing_builder(const assets::asset_table&) { throw std::runtime_error("bad compiled-in data"); }

// Returns the error number as pthread_create does, without setting errno. EAGAIN is what produces
// "Resource temporarily unavailable" in the expected message.
int refusing_creator(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ContextThread, BuildsTheContextOnANamedThreadWithAn8MiBStack) {
  // Has to be set before the build, since the builder compares its own thread with it.
  caller = pthread_self();
  context_outcome outcome = build_context_on_thread(assets::embedded_asset_table(), recording_builder);
  ASSERT_TRUE(std::holds_alternative<app_context>(outcome));
  EXPECT_EQ(std::get<app_context>(outcome).windows.at(0).label, "main");
  EXPECT_FALSE(seen.on_caller_thread);
  EXPECT_EQ(seen.stack_size, 8u * 1024 * 1024);
  EXPECT_EQ(seen.name, "quenra-context");
}

TEST(StartHost, RunsTheShellWithTheContextAndReturnsWhenItQuits) {
  std::string title;
  // An empty optional from the shell means a normal quit, so start_host returns and the check
  // below is reached.
  start_host(assets::embedded_asset_table(), startup_steps{.run_shell = [&](const app_context& context) {
               title = context.windows.at(0).title;
               return std::optional<std::string>{};
             }});
  EXPECT_EQ(title, "Quenra 统一图形客户端");
}

using StartHostDeathTest = ::testing::Test;

TEST_F(StartHostDeathTest, FailuresEndTheProcessWith101AndTheirMessage) {
  // The threadsafe style runs the test binary afresh for each death check instead of only forking,
  // which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Should the shell run after a failed step, this extra output breaks the match, because the
  // expected patterns are anchored at both ends.
  const auto never_called = [](const app_context&) -> std::optional<std::string> {
    std::fputs("shell started\n", stderr);
    return std::nullopt;
  };
  EXPECT_EXIT(start_host(assets::embedded_asset_table(),
                         startup_steps{.create_thread = refusing_creator, .run_shell = never_called}),
              ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$");
  EXPECT_EXIT(start_host(assets::embedded_asset_table(),
                         startup_steps{.build_context = throwing_builder, .run_shell = never_called}),
              ::testing::ExitedWithCode(101),
              "^thread 'quenra-context' panicked: bad compiled-in data\n"
              "the generated application context panicked during creation\n$");
  // A returned string is the reason for the failure and is appended to the fixed prefix.
  EXPECT_EXIT(start_host(assets::embedded_asset_table(),
                         startup_steps{.run_shell = [](const app_context&) -> std::optional<std::string> {
                           return "failed to initialize GTK: cannot open display";
                         }}),
              ::testing::ExitedWithCode(101),
              "^error while running quenra client application: failed to initialize GTK: cannot open display\n$");
}

} // namespace
} // namespace quenra::app
