#pragma once
// A fixed number of threads taking jobs from one queue, oldest first.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenra::gateway {

class worker_pool {
public:
  explicit worker_pool(std::size_t workers);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // After shutdown() the job is dropped.
  void enqueue(std::function<void()> job);
  // Runs the jobs already queued, then joins the threads.
  void shutdown();

private:
  void work();

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

} // namespace quenra::gateway
