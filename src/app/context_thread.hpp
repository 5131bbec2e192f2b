#pragma once

#include "app/app_context.hpp"

#include <pthread.h>

#include <cstddef>
#include <string>
#include <variant>

namespace quenra::app {

inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;
inline constexpr const char* context_thread_name = "quenra-context";

using context_builder = app_context (*)(const assets::asset_table&);
// pthread_create's shape, so a test can make thread creation fail.
using thread_creator = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct thread_not_created {
  std::string message; // "unable to create thread with 8MiB stack: <system error text>"
};
struct context_panicked {}; // the thread has already written its own error text

using context_outcome = std::variant<app_context, thread_not_created, context_panicked>;

// Runs `build` on a named thread with an 8 MiB stack and waits for it.
context_outcome build_context_on_thread(const assets::asset_table& assets, context_builder build,
                                        thread_creator create_thread = pthread_create);

} // namespace quenra::app
