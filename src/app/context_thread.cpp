/*
 * Builds the app context on a separate pthread and folds the three possible endings into one
 * variant. The calling thread prepares the attributes, hands the new thread a job on its own
 * stack, blocks in the join and only then reads the result, so the job needs no lock. A result
 * still empty after the join means the builder threw.
 */
#include "app/context_thread.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace quenra::app {
namespace {

struct context_job {
  const assets::asset_table* assets;
  context_builder build;
  std::optional<app_context> result;
};

void write_panic(const char* what) {
  std::fprintf(stderr, "thread '%s' panicked: %s\n", context_thread_name, what);
  std::fflush(stderr);
}

// An exception leaving a thread's entry function would terminate the process, so both handlers
// print the text and leave the result empty.
void* context_thread_main(void* raw) {
  auto* job = static_cast<context_job*>(raw);
  pthread_setname_np(pthread_self(), context_thread_name);
  try {
    job->result.emplace(job->build(*job->assets));
  } catch (const std::exception& error) {
    write_panic(error.what());
  } catch (...) {
    write_panic("unknown error");
  }
  return nullptr;
}

struct attr_deleter {
  void operator()(pthread_attr_t* attr) const { pthread_attr_destroy(attr); }
};

// The pthread calls return their error number instead of setting errno, so it is passed in here.
thread_not_created not_created(int error) {
  return {"unable to create thread with 8MiB stack: " + std::string{std::strerror(error)}};
}

} // namespace

context_outcome build_context_on_thread(const assets::asset_table& assets, context_builder build,
                                        thread_creator create_thread) {
  pthread_attr_t attr_storage;
  if (const int error = pthread_attr_init(&attr_storage); error != 0) return not_created(error);
  // Taking ownership only after a successful init means each later return destroys the attributes
  // exactly once.
  const std::unique_ptr<pthread_attr_t, attr_deleter> attr{&attr_storage};
  if (const int error = pthread_attr_setstacksize(attr.get(), context_thread_stack_size); error != 0) {
    return not_created(error);
  }

  context_job job{&assets, build, std::nullopt};
  pthread_t thread;
  if (const int error = create_thread(&thread, attr.get(), context_thread_main, &job); error != 0) {
    return not_created(error);
  }
  pthread_join(thread, nullptr);
  if (!job.result) return context_panicked{};
  return std::move(*job.result);
}

} // namespace quenra::app
