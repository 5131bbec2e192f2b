#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace quenra::test_support {

// The role this test process was started in by `start_role`, or empty for a plain test run.
std::string test_role();

// Starts this test executable again, running only the current test, with `role` as its
// `test_role()`. Its output is discarded. The process inherits this one's environment.
pid_t start_role(const std::string& role);

// Waits for `pid` to end and answers its wait status; after `limit` kills it and answers nothing.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

} // namespace quenra::test_support
