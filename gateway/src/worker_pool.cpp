/*
 * Workers sleep on a condition variable until a job comes or shutdown sets the flag. They leave
 * only once the queue is empty, so queued jobs still run before the join.
 */
#include "worker_pool.hpp"

namespace quenra::gateway {

worker_pool::worker_pool(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) m_threads.emplace_back([this] { work(); });
}

worker_pool::~worker_pool() { shutdown(); }

void worker_pool::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_jobs.push_back(std::move(job));
  }
  m_ready.notify_one();
}

// Must not run inside a job, since a thread cannot join itself.
void worker_pool::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping && m_threads.empty()) return;
    m_stopping = true;
  }
  m_ready.notify_all();
  for (auto& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
}

void worker_pool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    // Runs outside the lock, so other workers can take jobs and this one may enqueue more.
    job();
  }
}

} // namespace quenra::gateway
