#pragma once

#include "commands/command_result.hpp"
#include "transfer/transfer.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quenra::transfer {

// Transfers one window may have at once (running, waiting for their bytes, or holding verified
// bytes the page has not fetched yet). Each holds its file in memory once.
inline constexpr std::size_t max_transfers_per_window = 4;
// Ended transfers kept for their outcome until a follow collects it (or unclaimed_lifetime); the
// oldest goes first beyond this.
inline constexpr std::size_t max_ended_records = 16;

struct start_request {
  std::string direction; // "upload" or "download"
  std::string app;
  std::string gateway;    // the page's current gateway base URL
  std::string token;      // may be empty
  std::uint64_t size = 0; // upload: the file's size
  std::string object;     // download: the object id
};

struct started_transfer {
  std::string transfer; // names it in follow and cancel
  std::string ticket;   // names it on the app-origin transfer endpoint
};

// The transfers of one window. Thread-safe: commands and the app-origin endpoint call from the
// main thread, the transfers report from the async runtime.
class transfer_registry : public std::enable_shared_from_this<transfer_registry> {
public:
  // `runtime` is asked for the executor at the first transfer, so that the window's start-up
  // does not start the worker pool. Verified downloads may be saved in `save_directory` (none:
  // they are only handed out).
  transfer_registry(std::function<asio::any_io_executor()> runtime, std::vector<std::string> allowed_origins,
                    std::filesystem::path save_directory = {},
                    std::chrono::milliseconds receive_idle = receive_idle_limit);
  ~transfer_registry();
  transfer_registry(const transfer_registry&) = delete;
  transfer_registry& operator=(const transfer_registry&) = delete;

  commands::result<started_transfer> start(start_request request);
  void follow(const std::string& id, follow_answer answer);
  commands::result<commands::no_value> cancel(const std::string& id);
  // Continues a transfer that failed resumably (see transfer::resume) with the page's token.
  commands::result<commands::no_value> resume(const std::string& id, std::string token);
  // Cancels every transfer and forgets them (the window is closing).
  void cancel_all();

  // How many bytes a part at `offset` may bring, asked before any of them is read (see
  // transfer::part_room); fails for an unknown ticket.
  commands::result<part_window> part_room(const std::string& ticket, std::uint64_t offset);
  // The upload's bytes as they cross, in any order. The last part starts the gateway calls.
  // Fails, changing nothing, for an unknown ticket, bytes already there, or too many bytes.
  commands::result<std::uint64_t> take_body_part(const std::string& ticket, std::uint64_t offset,
                                                 std::span<const std::uint8_t> part);
  // The verified bytes of a finished download, handed out once; the transfer is then forgotten.
  commands::result<std::shared_ptr<bytes>> take_download(const std::string& ticket);
  // Saves a finished download's verified bytes as a new file named `name` (or a numbered name
  // where that is taken) in the save directory, then forgets the transfer; after a failed save the
  // bytes stay for another try. The writing runs on the runtime; `answer` gets {"file": the saved
  // file's path}.
  void save_download(const std::string& id, const std::string& name, follow_answer answer);

  std::size_t size();
  // Calls a transfer started from now on leaves unanswered at most (the benchmark's one call at a
  // time); by default max_calls_in_flight.
  void set_calls_in_flight(std::size_t count) { m_calls_in_flight = count; }

private:
  std::shared_ptr<transfer> find(const std::string& id);
  // A finished download's verified bytes, handed out once; the transfer is then forgotten. None
  // for no transfer, or one not done.
  std::shared_ptr<bytes> release_download(const std::shared_ptr<transfer>& item);
  // A ticket names one direction only: an upload's ticket never fetches a download's bytes.
  std::shared_ptr<transfer> find_by_ticket(const std::string& ticket, bool upload);
  void sweep(transfer::clock::time_point now);

  std::function<asio::any_io_executor()> m_runtime;
  std::vector<std::string> m_allowed;
  std::filesystem::path m_save_directory;
  std::chrono::milliseconds m_receive_idle;
  std::shared_ptr<asio::ssl::context> m_tls;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<transfer>> m_transfers; // by id
  std::size_t m_calls_in_flight = max_calls_in_flight;
};

} // namespace quenra::transfer
