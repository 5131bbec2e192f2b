/*
 * Runs one io_context on a fixed set of threads, which the work guard keeps waiting for work until
 * the destructor.
 */
#include "commands/async_runtime.hpp"

#include <algorithm>

namespace quenra::commands {

async_runtime::async_runtime(unsigned workers) : m_io(static_cast<int>(workers)), m_work(asio::make_work_guard(m_io)) {
  for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { m_io.run(); });
}

async_runtime::~async_runtime() {
  m_work.reset();
  // Abandons the handlers still queued; without it the joins would wait for all pending work to
  // finish.
  m_io.stop();
  for (auto& worker : m_workers) worker.join();
}

asio::any_io_executor async_runtime::executor() { return m_io.get_executor(); }

bool async_runtime::is_worker_thread() { return m_io.get_executor().running_in_this_thread(); }

async_runtime& shared_runtime() {
  // An unknown core count (0) gives 2 workers, 16 cores give 4.
  static async_runtime runtime(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  return runtime;
}

async_runtime& transfer_runtime() {
  static async_runtime runtime(1);
  return runtime;
}

} // namespace quenra::commands
