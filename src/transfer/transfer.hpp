#pragma once

#include "commands/command_result.hpp"
#include "transfer/byte_ranges.hpp"
#include "transfer/calls_ahead.hpp"
#include "transfer/connection.hpp"
#include "transfer/follow_pacing.hpp"
#include "transfer/follow_record.hpp"
#include "transfer/gateway_target.hpp"
#include "transfer/steps.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace quenra::transfer {

// A finished transfer whose end the page never collects is forgotten after this long.
inline constexpr std::chrono::seconds unclaimed_lifetime{120};
// An upload whose file stops arriving for this long ends, so that it frees its slot.
inline constexpr std::chrono::seconds receive_idle_limit{60};
// The most bytes one request to the transfer endpoint may bring: the page sends 2 MiB parts.
inline constexpr std::uint64_t max_part_bytes = 4 * 1024 * 1024;

inline constexpr std::string_view receive_idle_error = "Transfer timed out: no bytes arrived for 60 s";
// A transfer that failed on a broken connection, a 5xx or a gateway that stopped answering may be
// resumed for this long (well within the one-hour lease its upload asked for); it keeps its file
// and holds its slot meanwhile.
inline constexpr std::chrono::minutes resumable_lifetime{10};

// The answer to follow: the transfer's follow_record, or why it cannot be followed.
using follow_answer = std::function<void(commands::result<std::string> json)>;

// What a part at an offset may bring before any byte of it is read, and the refusal of more.
struct part_window {
  std::uint64_t room = 0;
  std::string_view refusal;
};

// What a transfer is: its names, its direction and what it moves.
struct transfer_setup {
  std::string id;     // names it in follow and cancel
  std::string ticket; // names it on the app-origin transfer endpoint
  bool upload = true;
  std::string app;
  std::string object;     // download: the object id
  std::uint64_t size = 0; // upload: the file's size
  std::size_t calls_in_flight = max_calls_in_flight;
};

// One transfer: an upload first receives its bytes from the page, then makes its gateway calls; a
// download makes its calls and then holds the verified bytes until they are taken. Thread-safe:
// the page's commands and the endpoint call from the main thread, the calls run on a strand.
class transfer : public std::enable_shared_from_this<transfer> {
public:
  using clock = std::chrono::steady_clock;

  // The token goes on every call and is wiped when the transfer ends.
  transfer(asio::any_io_executor runtime, gateway_target target, std::shared_ptr<asio::ssl::context> tls,
           transfer_setup setup, std::string token);
  ~transfer();
  transfer(const transfer&) = delete;
  transfer& operator=(const transfer&) = delete;

  const std::string& id() const { return m_setup.id; }
  const std::string& ticket() const { return m_setup.ticket; }
  bool upload() const { return m_setup.upload; }

  // How many bytes a part starting at `offset` may bring (up to the next bytes already received,
  // the end of the file and max_part_bytes), before any of them is read; fails when the upload is
  // not receiving or bytes at `offset` came already.
  commands::result<part_window> part_room(std::uint64_t offset);
  // Places a part of the upload's bytes where it belongs; parts may come in any order, each byte
  // once. True when the last byte came. A refused part changes nothing.
  commands::result<bool> take_part(std::uint64_t offset, std::span<const std::uint8_t> part);
  // Ends the upload with receive_idle_error when no part comes for `limit` while it is receiving.
  void watch_idle(std::chrono::milliseconds limit);
  // Starts the gateway calls.
  void run();
  // A finished download's verified bytes, once; none otherwise.
  std::shared_ptr<bytes> take_download();
  // The same bytes lent for saving: they stay here until saved() is told the save worked, so a
  // failed save can be tried again. None while another save of them is under way.
  std::shared_ptr<const bytes> lend_download();
  void saved(bool worked);
  // Answers when there is news (see follow_pacing); a follow still waiting is told it was replaced.
  void follow(follow_answer answer);
  // Ends the transfer at once in every phase: no further call, no answer used. Cancelled during the
  // finish call, the upload may still be stored by the gateway.
  void cancel();
  // Nothing more to hand out, or left unclaimed too long.
  bool forgettable(clock::time_point now);
  // Counts against the window's transfers: running, receiving, holding verified bytes, or resumable.
  bool holds_slot();
  // When it ended (none while it runs), for letting the oldest records go first.
  std::optional<clock::time_point> ended_at();
  // Runs a failed transfer again from its first call the gateway did not answer, with `token`
  // (wiped here when refused); refused unless it failed resumably within resumable_lifetime.
  commands::result<commands::no_value> resume(std::string token);

private:
  bool ended() const;
  // Under the lock: failed resumably, recently enough, with its steps kept.
  bool resumable(clock::time_point now) const;
  void release_steps();
  // Under the lock: records the end, releases the bytes and the token, closes the connection.
  void end(std::unique_lock<std::mutex>& lock, phase how);
  void publish(phase now_phase, std::uint64_t done, std::uint64_t total);
  transfer_progress progress() const;
  // Under the lock: answers the waiting follow when it is due, or arms the timer for when it is.
  void answer_if_due(std::unique_lock<std::mutex>& lock);
  void arm_idle_timer(clock::time_point due);

  static asio::awaitable<void> drive(std::shared_ptr<transfer> self);
  // The calls of `steps`, as make_calls makes them for this transfer.
  template <class Steps>
  call_plan plan_for(Steps& steps, std::function<std::optional<std::string>(std::size_t)> call);
  asio::awaitable<std::optional<call_failure>> upload_calls(gateway_connection& connection);
  asio::awaitable<std::optional<call_failure>> download_calls(gateway_connection& connection);

  const transfer_setup m_setup;
  strand m_exec;
  gateway_target m_target;
  std::shared_ptr<asio::ssl::context> m_tls;
  std::mutex m_mutex;
  asio::steady_timer m_timer;
  bool m_timer_armed = false;
  asio::steady_timer m_idle_timer; // used on the strand only
  std::chrono::milliseconds m_idle_limit{0};
  clock::time_point m_last_part_at{};
  bool m_saving = false;
  std::atomic<bool> m_stopped = false; // ended: read by the calls without the lock
  std::string m_token;
  std::shared_ptr<bytes> m_body;
  byte_ranges m_received; // of m_body, as the parts came
  std::shared_ptr<gateway_connection> m_connection;
  phase m_phase = phase::begin;
  std::uint64_t m_done = 0;
  std::uint64_t m_total = 0;
  json m_receipt;
  std::string m_digest;
  std::shared_ptr<bytes> m_download;
  std::string m_error;
  bool m_resumable = false; // the failure may be resumed
  // The calls' state, kept past a resumable failure; changed only by the calls while they run.
  std::shared_ptr<upload_steps> m_upload_steps;
  std::shared_ptr<download_steps> m_download_steps;
  clock::time_point m_ended_at{};
  follow_answer m_waiting;
  follow_pacing m_pacing;
  bool m_end_answered = false;
};

} // namespace quenra::transfer
