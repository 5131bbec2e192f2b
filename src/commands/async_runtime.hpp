#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>
#include <vector>

namespace quenra::commands {

// The worker pool on which the asynchronous commands run; never the window's main thread.
class async_runtime {
public:
  explicit async_runtime(unsigned workers);
  ~async_runtime();
  async_runtime(const async_runtime&) = delete;
  async_runtime& operator=(const async_runtime&) = delete;

  asio::any_io_executor executor();
  bool is_worker_thread();

private:
  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  std::vector<std::thread> m_workers;
};

// The process-wide runtime, started on first use.
async_runtime& shared_runtime();
// One thread of its own for the window's object transfers, started on first use: a transfer is a
// strict sequence of calls, and on a single thread its steps never hop between cores or wake a
// second worker, which costs more per 16 KiB call than the call's own work.
async_runtime& transfer_runtime();

} // namespace quenra::commands
