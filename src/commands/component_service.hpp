#pragma once

#include "commands/command_result.hpp"
#include "commands/component_manager.hpp"
#include "commands/records.hpp"

#include <asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What an operator needs beside `manage_component` for each unit of the component table: restart,
// start at boot, and the unit's recent log. The same rules hold: keys matched exactly, the unit
// name taken from the table only, one child at a time under a time limit, the caller's rights
// (the service manager asks for more when it needs them), nothing kept between calls.
namespace quenra::commands {

struct component_boot {
  std::string name;
  std::string boot_state; // the word `systemctl is-enabled` prints, trimmed
  std::string message;
};

struct log_entry {
  std::string time;            // UTC, "2026-12-15T15:46:27.123Z"; empty when the journal gave none
  std::optional<int> priority; // syslog level 0 (emerg) to 7 (debug), when the entry has one
  std::string message;         // valid UTF-8; at most log_message_limit bytes before the ellipsis
  std::string cursor;          // the journal's position of the entry (not sent; see component_log)
};

struct component_log {
  std::string name;
  std::string unit;
  std::vector<log_entry> entries; // oldest first
  bool truncated = false;         // older lines of the requested count were left out to stay bounded
  // Where the next read goes on (after_cursor): the last entry's cursor, or the one asked after
  // when there is no new entry; empty when the journal gave none.
  std::string cursor;
};

// What to read: the last `lines` entries or, with `after_cursor`, up to `lines` entries after it.
struct log_request {
  std::uint32_t lines = 0;
  std::string after_cursor;
};

inline constexpr std::uint32_t log_lines_max = 500;
// A journal cursor the page hands back: printable ASCII without blanks, at most this long.
inline constexpr std::size_t log_cursor_max = 512;
// Of the journal reader's output only the last this many bytes are kept; older lines are dropped.
inline constexpr std::size_t log_output_limit = std::size_t{2} << 20;
inline constexpr std::size_t log_message_limit = 4096;
// Of the journal reader's error output only the first this many bytes are read for a reason.
inline constexpr std::size_t log_errors_limit = 4096;

namespace service_messages {
inline constexpr std::string_view boot_timed_out = "Service boot state timed out";
inline constexpr std::string_view boot_not_run = "Cannot read service boot state";
inline constexpr std::string_view boot_unavailable = "Service boot state unavailable";
inline constexpr std::string_view invalid_line_count = "Log line count must be from 1 to 500";
inline constexpr std::string_view invalid_cursor = "Invalid journal cursor";
inline constexpr std::string_view log_timed_out = "Service log timed out";
inline constexpr std::string_view log_not_run = "Cannot read service log";
inline constexpr std::string_view log_refused =
    "Not allowed to read the system journal: this user is not in the systemd-journal (or adm) group";
inline constexpr std::string_view log_failed = "Service log unavailable";
} // namespace service_messages

using status_handler = std::function<void(result<component_status>)>;
using boot_handler = std::function<void(result<component_boot>)>;
using log_handler = std::function<void(result<component_log>)>;

// `systemctl restart` of the unit, then its state as `manage_component` reports it.
void restart_component(asio::any_io_executor executor, std::string name, status_handler done,
                       component_limits limits = {});

// Action `enable` or `disable` (start at boot, `systemctl enable|disable`), then the unit's boot
// state; `status` only reads the boot state (`systemctl is-enabled`).
void component_boot_state(asio::any_io_executor executor, std::string name, std::string action, boot_handler done,
                          component_limits limits = {});

// The unit's journal entries (`journalctl -o json`) as `request` says, oldest first.
void component_log_tail(asio::any_io_executor executor, std::string name, log_request request, log_handler done,
                        component_limits limits = {});

// Whether a cursor may be handed to journalctl: 1 to log_cursor_max characters from '!' to '~'.
bool valid_journal_cursor(std::string_view cursor);

// Pure parts, for tests.

// The entries of `journalctl -o json` output (one object per line; other lines are skipped),
// each message decoded as UTF-8 with invalid sequences replaced. `starts_cut`: the first line may
// be the tail of a longer one and is dropped.
std::vector<log_entry> parse_journal(std::string_view output, bool starts_cut);

// Whether journalctl's error output says the user may not read the system's journal.
bool journal_access_refused(std::string_view errors);

} // namespace quenra::commands
