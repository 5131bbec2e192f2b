#pragma once

#include "transfer/connection.hpp"
#include "transfer/tool_call.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quenra::transfer {

// Chunk calls written ahead of their answers on the one connection, at most this many bytes of
// chunks (256 calls of 16 KiB): enough to keep a 100 Mbit/s link busy across a 300 ms round trip,
// and no more memory here, since each call is built just before it is written.
inline constexpr std::size_t max_chunk_bytes_in_flight = 4 * 1024 * 1024;
inline constexpr std::size_t max_calls_in_flight = max_chunk_bytes_in_flight / 16384;

// What the gateway did not answer within gateway_io_deadline.
inline constexpr std::string_view gateway_timeout = "The gateway did not answer within 30 s";

// Why the calls ended early. `resumable`: the connection broke, the gateway answered 5xx or did not
// answer in time, so the same calls may be made again later; a refusal or a failed check is final.
struct call_failure {
  std::string message;
  bool resumable = false;
};

// The calls of one transfer, in the order the gateway must receive them.
struct call_plan {
  // The body of the call `ahead` places after the first one not answered yet (0: that one), or
  // none when it may not be written yet (the steps wait for the answers before it) or none follows.
  std::function<std::optional<std::string>(std::size_t ahead)> call;
  // Takes the outcome of the first call not answered yet; fails with what ends the calls.
  std::function<commands::result<commands::no_value>(const commands::result<json>& outcome)> take;
  // The steps moved (an answer taken, or a call that starts a phase about to go out).
  std::function<void()> moved;
  // The transfer was ended from outside (a cancel): no further call, no further answer used.
  std::function<bool()> stopped;
  // Calls unanswered at once; 1 makes one call at a time (the benchmark's comparison).
  std::size_t max_in_flight = max_calls_in_flight;
};

// Makes the calls of `plan` until they end: writes calls ahead while the plan allows and fewer
// than max_calls_in_flight are unanswered, and takes the answers in order. The first failure ends
// it: the connection is closed, so the answers to calls written after the failed one are dropped
// unread. An answer that closes the connection is taken, and the calls written after it are written
// again on a new connection (the server did not read them). Answers the failure, if any.
asio::awaitable<std::optional<call_failure>> make_calls(gateway_connection& connection, const header_list& headers,
                                                        const call_plan& plan);

} // namespace quenra::transfer
