/*
 * Carries one upload or download from its first byte to its collected outcome. An upload gathers
 * its parts in memory, then run() starts a coroutine on the transfer's strand that makes the
 * gateway calls; a download goes straight to those calls. The calling threads and the strand share
 * phase, counts, token and bytes under one mutex, and end() settles the outcome. News leaves
 * through a single waiting follow callback, called with the mutex released. After a resumable
 * failure the steps are kept, and resume() starts the calls again from them.
 */
#include "transfer/transfer.hpp"

#include "transfer/call_headers.hpp"
#include "transfer/calls_ahead.hpp"
#include "transfer/secret.hpp"
#include "transfer/sha256.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace quenra::transfer {
namespace {

constexpr std::string_view not_resumable = "Transfer cannot be resumed";

} // namespace

// An upload's room is reserved, not filled: zeroing 64 MiB up front cost the start a fifth of a
// second; a part beyond the end grows it, and only a gap before it is zeroed (to be overwritten).
transfer::transfer(asio::any_io_executor runtime, gateway_target target, std::shared_ptr<asio::ssl::context> tls,
                   transfer_setup setup, std::string token)
    : m_setup(std::move(setup)),
      m_exec(asio::make_strand(runtime)),
      m_target(std::move(target)),
      m_tls(std::move(tls)),
      m_timer(m_exec),
      m_idle_timer(m_exec),
      m_token(std::move(token)) {
  // The receiving phase is the only one in which parts are accepted and the idle limit applies. An
  // upload knows its total from the start; a download's stays 0 until its steps report one.
  if (m_setup.upload) {
    m_body = std::make_shared<bytes>();
    m_body->reserve(m_setup.size);
    m_phase = phase::receiving;
    m_total = m_setup.size;
  } else {
    m_phase = phase::reference;
  }
}

// Matters for a transfer dropped before it ended; end() has wiped the token otherwise. Waiting
// handlers and the running coroutine hold a shared_ptr, so none of them is left by now.
transfer::~transfer() { wipe_secret(m_token); }

// Needs the mutex held. Of the three phases only failed can be left again, through resume().
bool transfer::ended() const {
  return m_phase == phase::done || m_phase == phase::failed || m_phase == phase::cancelled;
}

// Sizes the open gap at the offset and picks the refusal for whatever bounds it. In a 10 MiB file
// that already has bytes 6 to 8 MiB, offset 0 has 6 MiB open and is capped at 4 MiB ("too large"),
// offset 5 MiB has 1 MiB up to the received bytes ("out of order"), and offset 8 MiB has 2 MiB up
// to the end ("exceed").
commands::result<part_window> transfer::part_room(std::uint64_t offset) {
  const std::lock_guard lock(m_mutex);
  if (m_phase != phase::receiving || !m_body) return commands::fail("Transfer is not receiving");
  const std::uint64_t size = m_setup.size;
  if (offset > size) return commands::fail("Transfer bytes exceed the announced size");
  const std::uint64_t open_bytes = m_received.room_at(offset, size);
  // At offset == size there is no room either, but that is let through with a window of 0, so an
  // empty file can be sent.
  if (open_bytes == 0 && offset < size) return commands::fail("Transfer bytes out of order");
  m_last_part_at = clock::now();
  if (open_bytes > max_part_bytes) return part_window{max_part_bytes, "Transfer part too large (at most 4 MiB)"};
  if (offset + open_bytes < size) return part_window{open_bytes, "Transfer bytes out of order"};
  return part_window{open_bytes, "Transfer bytes exceed the announced size"};
}

commands::result<bool> transfer::take_part(std::uint64_t offset, std::span<const std::uint8_t> part) {
  const std::lock_guard lock(m_mutex);
  if (m_phase != phase::receiving || !m_body) return commands::fail("Transfer is not receiving");
  m_last_part_at = clock::now();
  const std::uint64_t size = m_setup.size;
  // Written as a subtraction, after offset > size is ruled out, so that a huge offset cannot wrap
  // the sum. With size 10 and offset 8, a part of 3 is refused because 3 > 2.
  if (offset > size || part.size() > size - offset) return commands::fail("Transfer bytes exceed the announced size");
  if (!m_received.add(offset, offset + part.size())) return commands::fail("Transfer bytes out of order");
  if (m_body->size() < offset + part.size()) m_body->resize(offset + part.size());
  std::copy(part.begin(), part.end(), m_body->begin() + static_cast<std::ptrdiff_t>(offset));
  // Counts bytes received, not the buffer's length: if bytes 4 to 10 of a 10-byte file come first,
  // the buffer is already 10 long while 4 bytes are still to come.
  if (m_received.total() < size) return false;
  // Leaving the receiving phase shuts out further parts and makes the idle timer's next look do
  // nothing. The calls do not start here; that takes run().
  m_phase = phase::begin;
  return true;
}

void transfer::watch_idle(std::chrono::milliseconds limit) {
  {
    const std::lock_guard lock(m_mutex);
    m_idle_limit = limit;
    m_last_part_at = clock::now();
  }
  // The idle timer is used on the strand only, so arming it is posted there instead of done on the
  // caller's thread.
  asio::post(m_exec, [self = shared_from_this(), due = clock::now() + limit] { self->arm_idle_timer(due); });
}

// On the strand: ends a receiving upload that got no part since the limit, else looks again when
// the limit from its last part has passed.
void transfer::arm_idle_timer(clock::time_point due) {
  m_idle_timer.expires_at(due);
  m_idle_timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
    // An error here means the wait was cancelled, as end() does. A handler already queued by then
    // gets no error, and the phase check below stops it.
    if (error) return;
    std::unique_lock lock(self->m_mutex);
    if (self->m_phase != phase::receiving) return;
    const auto next = self->m_last_part_at + self->m_idle_limit;
    // Parts move only m_last_part_at and leave the timer alone. With a 60 s limit and a last part
    // at 40 s, the timer fires at 60 s, finds 100 s as the new due time and waits again.
    if (clock::now() < next) {
      lock.unlock();
      return self->arm_idle_timer(next);
    }
    self->m_error = std::string(receive_idle_error);
    self->end(lock, phase::failed);
  });
}

void transfer::run() { asio::co_spawn(m_exec, drive(shared_from_this()), asio::detached); }

// Moving the pointer out leaves m_download empty, so a second call gets null and holds_slot()
// stops counting the bytes. Refused during a save, which still needs them if it fails.
std::shared_ptr<bytes> transfer::take_download() {
  const std::lock_guard lock(m_mutex);
  if (m_setup.upload || m_phase != phase::done || m_saving) return nullptr;
  return std::move(m_download);
}

std::shared_ptr<const bytes> transfer::lend_download() {
  const std::lock_guard lock(m_mutex);
  if (m_setup.upload || m_phase != phase::done || m_saving || !m_download) return nullptr;
  m_saving = true;
  return m_download;
}

void transfer::saved(bool worked) {
  const std::lock_guard lock(m_mutex);
  m_saving = false;
  if (worked) m_download.reset();
}

void transfer::follow(follow_answer answer) {
  std::unique_lock lock(m_mutex);
  // The new callback is in place before the lock is let go, so news that comes while the old one
  // is being told already finds it.
  follow_answer earlier = std::move(m_waiting);
  m_waiting = std::move(answer);
  if (earlier) {
    lock.unlock();
    earlier(commands::fail("Transfer followed again"));
    lock.lock();
  }
  answer_if_due(lock);
}

void transfer::cancel() {
  std::unique_lock lock(m_mutex);
  if (ended()) {
    // Verified bytes nobody will fetch are let go; the outcome stays until a follow collects it. A
    // failed transfer is no longer resumed.
    if (!m_saving) m_download.reset();
    // This makes resumable() false, so the failure no longer holds a slot and forgettable()
    // applies the shorter unclaimed lifetime.
    m_resumable = false;
    release_steps();
    return;
  }
  end(lock, phase::cancelled);
}

bool transfer::forgettable(clock::time_point now) {
  const std::lock_guard lock(m_mutex);
  if (!ended()) return false;
  // A failed transfer that may be resumed waits for the user's choice, for a while.
  if (m_phase == phase::failed && m_resumable) return now - m_ended_at > resumable_lifetime;
  // A finished upload is claimed once a follow was given its end; a download also needs its bytes
  // taken or saved.
  const bool claimed = m_end_answered && !m_download && !m_saving;
  return claimed || now - m_ended_at > unclaimed_lifetime;
}

bool transfer::holds_slot() {
  const std::lock_guard lock(m_mutex);
  // A transfer that may still be resumed keeps its slot meanwhile.
  return !ended() || m_download || m_saving || resumable(clock::now());
}

std::optional<transfer::clock::time_point> transfer::ended_at() {
  const std::lock_guard lock(m_mutex);
  return ended() ? std::optional(m_ended_at) : std::nullopt;
}

// The caller holds the lock and has checked that the transfer has not ended. The fields behind the
// outcome, such as m_error and m_resumable, must be set before the call, because the steps are
// kept or dropped by them and a waiting follow may be answered from them.
void transfer::end(std::unique_lock<std::mutex>& lock, phase how) {
  if (how != phase::failed || !m_resumable) release_steps();
  m_phase = how;
  m_stopped = true;
  m_ended_at = clock::now();
  m_body.reset();
  if (how != phase::done) m_download.reset();
  wipe_secret(m_token);
  if (auto connection = m_connection) {
    // The connection is used by calls on the strand, so closing is posted there; the captured
    // shared_ptr keeps it alive until then.
    asio::post(m_exec, [connection] { connection->close(); });
  }
  if (m_idle_limit.count() > 0) asio::post(m_exec, [self = shared_from_this()] { self->m_idle_timer.cancel(); });
  // Comes last because it may release the lock while it calls the follower, and everyone who then
  // takes the lock must find the end fully recorded.
  answer_if_due(lock);
}

void transfer::publish(phase now_phase, std::uint64_t done, std::uint64_t total) {
  std::unique_lock lock(m_mutex);
  // A call that finishes after a cancel must not overwrite the final phase with a running one.
  if (ended()) return;
  m_phase = now_phase;
  m_done = done;
  m_total = total;
  answer_if_due(lock);
}

void transfer::release_steps() {
  m_upload_steps.reset();
  m_download_steps.reset();
}

transfer_progress transfer::progress() const {
  transfer_progress now;
  now.upload = m_setup.upload;
  now.current = m_phase;
  now.done = m_done;
  now.total = m_total;
  if (m_phase == phase::done) {
    now.receipt = m_receipt;
    now.digest = m_digest;
  }
  if (m_phase == phase::failed) {
    now.error = m_error;
    now.resumable = resumable(clock::now());
  }
  return now;
}

void transfer::answer_if_due(std::unique_lock<std::mutex>& lock) {
  if (!m_waiting) return;
  const auto now = clock::now();
  const auto verdict = m_pacing.check(m_phase, m_done, ended(), now);
  if (verdict == follow_pacing::verdict::nothing_new) return;
  if (verdict == follow_pacing::verdict::answer_later) {
    // One wait serves all news that comes before it is due. Its handler ignores the error code,
    // since it checks the pacing afresh and reads the newest state under the lock.
    if (!m_timer_armed) {
      m_timer_armed = true;
      m_timer.expires_at(m_pacing.due_at());
      m_timer.async_wait([self = shared_from_this()](const asio::error_code&) {
        std::unique_lock relock(self->m_mutex);
        self->m_timer_armed = false;
        self->answer_if_due(relock);
      });
    }
    return;
  }
  m_pacing.answered(m_phase, m_done, now);
  // Noted before the lock is released; forgettable() reads it to tell whether the outcome was
  // collected.
  if (ended()) m_end_answered = true;
  follow_answer answer = std::move(m_waiting);
  // A moved-from std::function is left in an unspecified state, so it is emptied explicitly for
  // the test at the top.
  m_waiting = nullptr;
  const std::string text = follow_record(progress());
  // The record is built under the lock, but the callback runs without it: a callback that calls
  // follow() or cancel() would otherwise block on the mutex its own thread holds.
  lock.unlock();
  answer(text);
  lock.lock();
}

// The plan keeps a reference to the steps and a plain this. The calling coroutine holds the steps,
// and drive() holds the transfer, until make_calls() is finished.
template <class Steps>
call_plan transfer::plan_for(Steps& steps, std::function<std::optional<std::string>(std::size_t)> call) {
  return call_plan{
      .call = std::move(call),
      .take = [&steps](const commands::result<json>& outcome) { return steps.take(outcome); },
      // The end is published once its receipt or bytes are in place (see drive).
      .moved =
          [this, &steps] {
            if (steps.current() != phase::done) publish(steps.current(), steps.done(), steps.total());
          },
      .stopped = [this] { return m_stopped.load(); },
      .max_in_flight = m_setup.calls_in_flight,
  };
}

// The mutex is held only in short blocks, never across a co_await, since a coroutine on a strand
// may go on in another thread than the one that locked. The headers are built under it because
// end() wipes the token.
asio::awaitable<std::optional<call_failure>> transfer::upload_calls(gateway_connection& connection) {
  std::optional<call_headers> headers;
  std::shared_ptr<upload_steps> kept;
  {
    const std::lock_guard lock(m_mutex);
    if (ended()) co_return std::nullopt;
    headers.emplace(m_token);
    // A resumed upload goes on with the steps it kept: same upload id, same keys.
    if (!m_upload_steps) m_upload_steps = std::make_shared<upload_steps>(m_setup.app, m_body, random_uuid());
    kept = m_upload_steps;
  }
  // Held here too: a cancel lets the transfer's own reference go while a call is out.
  upload_steps& steps = *kept;
  auto error = co_await make_calls(connection, headers->list(), plan_for(steps, [&steps](std::size_t ahead) {
                                     return ahead == 0 ? steps.next_call() : steps.call_ahead(ahead);
                                   }));
  if (!error && steps.current() == phase::done) {
    const std::lock_guard lock(m_mutex);
    m_receipt = steps.receipt();
    // The plan skips publishing the done phase, so the final count is copied here, before drive()
    // ends the transfer.
    m_done = steps.done();
  }
  co_return error;
}

// Works as upload_calls() does, with the object id in place of a body; the bytes, digest and
// counts are put in place before drive() makes the done phase visible.
asio::awaitable<std::optional<call_failure>> transfer::download_calls(gateway_connection& connection) {
  std::optional<call_headers> headers;
  std::shared_ptr<download_steps> kept;
  {
    const std::lock_guard lock(m_mutex);
    if (ended()) co_return std::nullopt;
    headers.emplace(m_token);
    if (!m_download_steps) m_download_steps = std::make_shared<download_steps>(m_setup.app, m_setup.object);
    kept = m_download_steps;
  }
  download_steps& steps = *kept;
  auto error = co_await make_calls(connection, headers->list(), plan_for(steps, [&steps](std::size_t ahead) {
                                     return ahead == 0 ? steps.next_call(steps.next_call_key())
                                                       : steps.call_ahead(ahead, steps.next_call_key());
                                   }));
  if (!error && steps.current() == phase::done) {
    const std::lock_guard lock(m_mutex);
    m_download = steps.take_bytes();
    m_digest = steps.digest();
    m_done = steps.done();
    m_total = steps.total();
  }
  co_return error;
}

// Taking self by value keeps the transfer alive in the coroutine's frame for as long as the calls
// run.
asio::awaitable<void> transfer::drive(std::shared_ptr<transfer> self) {
  auto connection = std::make_shared<gateway_connection>(self->m_exec, self->m_target, self->m_tls);
  {
    // Checking for the end and storing the connection under one lock leaves no gap: a cancel
    // either came before and stops this here, or comes later and finds a connection to close.
    const std::lock_guard lock(self->m_mutex);
    if (self->ended()) co_return;
    self->m_connection = connection;
  }
  std::optional<call_failure> error;
  if (self->upload()) {
    error = co_await self->upload_calls(*connection);
  } else {
    error = co_await self->download_calls(*connection);
  }
  std::unique_lock lock(self->m_mutex);
  // A cancel during the calls has already recorded its outcome, which stands whatever the calls
  // returned.
  if (self->ended()) co_return;
  if (error) {
    self->m_error = std::move(error->message);
    // Must come before end(), which drops the steps unless this is set.
    self->m_resumable = error->resumable;
  }
  self->end(lock, error ? phase::failed : phase::done);
}

commands::result<commands::no_value> transfer::resume(std::string token) {
  std::unique_lock lock(m_mutex);
  // Passing this check also means that steps were kept, and only those of the transfer's own
  // direction are ever made, so the pointer used below is set.
  if (!resumable(clock::now())) {
    wipe_secret(token);
    return commands::fail(std::string(not_resumable));
  }
  // Only the steps' own state survives: the next calls are the ones the gateway did not answer.
  const bool resumed = m_setup.upload ? m_upload_steps->resume() : m_download_steps->resume();
  if (!resumed) {
    wipe_secret(token);
    return commands::fail(std::string(not_resumable));
  }
  m_token = std::move(token);
  // Moving a short string may copy its characters, so the source is wiped as well.
  wipe_secret(token);
  m_resumable = false;
  m_error.clear();
  // The failure may have been answered already; left set, the flag would make the next end count
  // as collected before a follow saw it.
  m_end_answered = false;
  // Must be cleared before run(), or the plan's stopped check would halt the new calls at once.
  m_stopped = false;
  m_phase = m_setup.upload ? m_upload_steps->current() : m_download_steps->current();
  answer_if_due(lock);
  // drive() takes the same mutex, so it is released before the coroutine starts.
  lock.unlock();
  run();
  return commands::no_value{};
}

// Still true at exactly resumable_lifetime, and forgettable() lets go only past it, so a record is
// not forgotten while it can be resumed.
bool transfer::resumable(clock::time_point now) const {
  return m_phase == phase::failed && m_resumable && now - m_ended_at <= resumable_lifetime &&
         (m_upload_steps || m_download_steps);
}

} // namespace quenra::transfer
