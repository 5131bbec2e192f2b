/*
 * Restarts components, reads or changes whether their units are enabled, and reads the end of
 * their journal, in each case through a child process. The entry points check the component name,
 * then any other arguments, then the platform, and answer a refusal before a child is started. A
 * restart or an enable/disable that succeeds leads on to a state query, whose answer the handler
 * gets. A journal read needs one child only: its JSON lines become log entries, and the answer
 * carries a cursor that a later request can pass back to go on from there.
 */
#include "commands/component_service.hpp"

#include "commands/child_process.hpp"
#include "commands/journal_time.hpp"
#include "commands/unit_state_query.hpp"
#include "net/code_points.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <ctime>

namespace quenra::commands {
namespace {

command_error error(std::string_view message) { return fail(std::string(message)); }

// Text as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text) { return net::encode_utf8(net::decode_utf8(text)); }

// Cuts at a character boundary and marks the cut.
std::string bounded_message(std::string text) {
  // The limit counts bytes, not characters.
  if (text.size() <= log_message_limit) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would split a character, so end moves back to the lead byte. If the limit falls before the
  // third byte of a three-byte character, end goes back by two and the whole character is dropped.
  std::size_t end = log_message_limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  // The mark comes on top of the limit, so a cut message can be up to three bytes longer than it.
  return text + "\u2026";
}

// Microseconds since the epoch, as journald writes them, in UTC with milliseconds.
std::string utc_time(const std::string& microseconds) {
  std::uint64_t value = 0;
  const auto* end = microseconds.data() + microseconds.size();
  const auto parsed = std::from_chars(microseconds.data(), end, value);
  // The whole text must be digits that fit 64 bits; otherwise the time stays empty, and the entry
  // itself is kept.
  if (microseconds.empty() || parsed.ec != std::errc{} || parsed.ptr != end) return {};
  return utc_time_of_microseconds(value);
}

// A journal field: a string, or (for one that is not valid UTF-8 or not printable) an array of
// its bytes, or null (too long to show).
std::string field_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return {};
  std::string bytes;
  for (const auto& item : value) {
    // Items that are not whole numbers from 0 to 255 are passed over. [72, 105] gives "Hi".
    if (item.is_number_unsigned() && item.get<std::uint64_t>() <= 0xFF) {
      bytes.push_back(static_cast<char>(item.get<std::uint64_t>()));
    }
  }
  return valid_utf8(bytes);
}

std::optional<int> priority_of(const nlohmann::json& entry) {
  const auto found = entry.find("PRIORITY");
  if (found == entry.end()) return std::nullopt;
  const std::string text = field_text(*found);
  // Exactly one digit from 0 to 7 is a priority: "6" gives 6, while "10", "8" and an empty field
  // give none.
  if (text.size() != 1 || text[0] < '0' || text[0] > '7') return std::nullopt;
  return text[0] - '0';
}

#if QUENRA_SYSTEMD_SERVICE_CONTROL

// The three outcomes of an operation step, as `manage_component` words them.
std::optional<command_error> operation_failure(const child_outcome& outcome) {
  using kind = child_outcome::kind;
  if (outcome.how == kind::timed_out) return error(component_messages::operation_timed_out);
  if (outcome.how == kind::failed) return fail(std::string(component_messages::operation_not_run), outcome.cause);
  // Tested last, because the exit code has a meaning only for a child that exited.
  if (outcome.exit_code != 0) return error(component_messages::operation_rejected);
  return std::nullopt;
}

void query_boot(asio::any_io_executor executor, std::string name, const component_entry& entry, boot_handler done,
                component_limits limits) {
  query_unit_state(
      executor, "is-enabled", entry, limits.query,
      {.timed_out = service_messages::boot_timed_out,
       .not_run = service_messages::boot_not_run,
       .unavailable = service_messages::boot_unavailable},
      [name = std::move(name), &entry, done = std::move(done)](result<std::string> state) {
        if (!state.ok()) return done(state.failure());
        done(component_boot{name, std::move(state.value()), "Observed systemd unit " + std::string(entry.unit)});
      });
}

// The first line of the reader's error output, as a reason.
std::string first_line(std::string_view text) {
  const auto end = text.find('\n');
  // Without a newline, end is npos and substr takes the whole text.
  std::string line = valid_utf8(text.substr(0, end));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line.size() > 200 ? bounded_message(line.substr(0, 200)) : line;
}

#endif

} // namespace

// Reads one JSON object per line and keeps the entries in the order of the output. Lines that are
// no object are skipped, but an object that lacks a field still gives an entry, with that field
// left at its default.
std::vector<log_entry> parse_journal(std::string_view output, bool starts_cut) {
  std::vector<log_entry> entries;
  std::size_t begin = 0;
  // Of the first line only the tail may be left, so it is dropped up to its newline. With no
  // newline at all nothing whole remains, and begin at the output's size yields an empty list.
  if (starts_cut) {
    const auto newline = output.find('\n');
    begin = newline == std::string_view::npos ? output.size() : newline + 1;
  }
  while (begin < output.size()) {
    const auto newline = output.find('\n', begin);
    const auto end = newline == std::string_view::npos ? output.size() : newline;
    const std::string_view line = output.substr(begin, end - begin);
    // Advanced before the checks below, so that a skipped line cannot stall the loop.
    begin = end + 1;
    if (line.empty() || line.front() != '{') continue; // e.g. "-- No entries --"
    // A message with bytes that are not UTF-8 may reach the line as they are: replaced first,
    // so the line still reads as JSON.
    const auto entry = nlohmann::json::parse(valid_utf8(line), nullptr, false);
    // The parser is told not to throw: a broken line comes back as a discarded value, which is no
    // object either.
    if (!entry.is_object()) continue;
    log_entry parsed;
    if (const auto time = entry.find("__REALTIME_TIMESTAMP"); time != entry.end()) {
      parsed.time = utc_time(field_text(*time));
    }
    parsed.priority = priority_of(entry);
    if (const auto message = entry.find("MESSAGE"); message != entry.end()) {
      parsed.message = bounded_message(field_text(*message));
    }
    if (const auto cursor = entry.find("__CURSOR"); cursor != entry.end()) {
      const std::string text = field_text(*cursor);
      // Held to the same rule component_log_tail applies to a caller's cursor, so one given out
      // here is accepted when it comes back.
      if (valid_journal_cursor(text)) parsed.cursor = text;
    }
    entries.push_back(std::move(parsed));
  }
  return entries;
}

bool valid_journal_cursor(std::string_view cursor) {
  if (cursor.empty() || cursor.size() > log_cursor_max) return false;
  for (const char c : cursor) {
    // Leaves printable ASCII without the space. A byte from 0x80 up is refused whether char is
    // signed (it is negative, below '!') or unsigned (it is above '~').
    if (c < '!' || c > '~') return false;
  }
  return true;
}

bool journal_access_refused(std::string_view errors) {
  return errors.find("insufficient permissions") != std::string_view::npos ||
         errors.find("not seeing messages from other users and the system") != std::string_view::npos;
}

void restart_component(asio::any_io_executor executor, std::string name, status_handler done, component_limits limits) {
  const component_entry* entry = find_component(name);
  if (entry == nullptr) return done(error(component_messages::unknown_component));
  if (!service_control_supported()) return done(error(component_messages::platform_unsupported));
#if QUENRA_SYSTEMD_SERVICE_CONTROL
  run_child(executor,
            {.argv = {"systemctl", "restart", std::string(entry->unit)},
             .time_limit = limits.operation,
             .output = {},
             .errors = {}},
            [executor, name = std::move(name), entry, done = std::move(done), limits](child_outcome outcome) mutable {
              // A failed restart ends here; no status is queried after it.
              if (auto failure = operation_failure(outcome)) return done(std::move(*failure));
              query_component_status(executor, std::move(name), *entry, std::move(done), limits);
            });
#else
  (void)executor;
  (void)limits;
#endif
}

void component_boot_state(asio::any_io_executor executor, std::string name, std::string action, boot_handler done,
                          component_limits limits) {
  const component_entry* entry = find_component(name);
  if (entry == nullptr) return done(error(component_messages::unknown_component));
  if (action != "enable" && action != "disable" && action != "status") {
    return done(error(component_messages::invalid_action));
  }
  if (!service_control_supported()) return done(error(component_messages::platform_unsupported));
#if QUENRA_SYSTEMD_SERVICE_CONTROL
  if (action == "status") return query_boot(executor, std::move(name), *entry, std::move(done), limits);
  run_child(executor,
            {.argv = {"systemctl", action, std::string(entry->unit)},
             .time_limit = limits.operation,
             .output = {},
             .errors = {}},
            [executor, name = std::move(name), entry, done = std::move(done), limits](child_outcome outcome) mutable {
              if (auto failure = operation_failure(outcome)) return done(std::move(*failure));
              // Answers with the boot state read back from systemd after the change, not with the
              // one asked for.
              query_boot(executor, std::move(name), *entry, std::move(done), limits);
            });
#else
  (void)executor;
  (void)limits;
#endif
}

void component_log_tail(asio::any_io_executor executor, std::string name, log_request request, log_handler done,
                        component_limits limits) {
  const component_entry* entry = find_component(name);
  if (entry == nullptr) return done(error(component_messages::unknown_component));
  const std::uint32_t lines = request.lines;
  if (lines < 1 || lines > log_lines_max) return done(error(service_messages::invalid_line_count));
  // An empty cursor is valid and means that the request does not continue an earlier read.
  if (!request.after_cursor.empty() && !valid_journal_cursor(request.after_cursor)) {
    return done(error(service_messages::invalid_cursor));
  }
  if (!service_control_supported()) return done(error(component_messages::platform_unsupported));
#if QUENRA_SYSTEMD_SERVICE_CONTROL
  // Every argument is a separate word for the program itself; no shell sees them.
  child_request reader{
      .argv = {"journalctl", "--unit=" + std::string(entry->unit), "--lines=" + std::to_string(lines), "--output=json",
               "--output-fields=PRIORITY,MESSAGE", "--all", "--no-pager"},
      .time_limit = limits.query,
      .output = {.limit = log_output_limit, .keep_end = true},
      .errors = {.limit = log_errors_limit},
  };
  // One word: the cursor cannot become an option of its own.
  if (!request.after_cursor.empty()) reader.argv.push_back("--after-cursor=" + request.after_cursor);
  // The cursor was copied into the arguments above and is moved into the callback only now; the
  // other way round, the option would be built from a moved-from string.
  run_child(executor, std::move(reader),
            [name = std::move(name), entry, lines, after = std::move(request.after_cursor),
             done = std::move(done)](child_outcome outcome) {
              using kind = child_outcome::kind;
              if (outcome.how == kind::timed_out) return done(error(service_messages::log_timed_out));
              if (outcome.how == kind::failed) {
                return done(fail(std::string(service_messages::log_not_run), outcome.cause));
              }
              // Looked at before the exit code and the entries, so the reader's hint about
              // permissions counts as a refusal even if it exited with 0 or printed some lines.
              if (journal_access_refused(outcome.errors)) return done(error(service_messages::log_refused));
              // The capture keeps the end of the stream, so whatever was cut is missing from the
              // front, and the first line may be a remnant.
              auto entries = parse_journal(outcome.output, outcome.output_cut);
              // A reader that failed after printing usable entries still gets them answered; the
              // failure is reported only when there are none.
              if (outcome.exit_code != 0 && entries.empty()) {
                const std::string reason = first_line(outcome.errors);
                return done(error(reason.empty() ? std::string(service_messages::log_failed)
                                                 : std::string(service_messages::log_failed) + ": " + reason));
              }
              // Cut to its bound, the output may still hold every line asked for.
              const bool truncated = outcome.output_cut && entries.size() < lines;
              // Drops from the front, so the last entries stay: with 100 asked for and 103 parsed,
              // the first 3 go.
              if (entries.size() > lines) entries.erase(entries.begin(), entries.end() - lines);
              // With no new entries, or a last one without a usable cursor, the request's own
              // cursor is returned, so the caller keeps its place. It is copied out before the
              // entries are moved into the answer below.
              std::string cursor = entries.empty() || entries.back().cursor.empty() ? after : entries.back().cursor;
              done(component_log{name, std::string(entry->unit), std::move(entries), truncated, std::move(cursor)});
            });
#else
  (void)executor;
  (void)limits;
#endif
}

} // namespace quenra::commands
