/*
 * Answers a details request by finding the component's entry in the table, running `systemctl
 * show` on its unit and turning the printed properties into one record. A refused request goes to
 * the handler before any child starts; otherwise the answer comes from the child's completion
 * callback, which passes the kept output to the parser. The number and time helpers yield nothing
 * for text they cannot read whole, so an unreadable number or time leaves its field empty and does
 * not fail the record.
 */
#include "commands/component_details.hpp"

#include "commands/child_process.hpp"
#include "commands/journal_time.hpp"
#include "net/code_points.hpp"

#include <charconv>
#include <limits>

namespace quenra::commands {
namespace {

// A whole unsigned decimal number, or none.
template <class Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first non-digit, so "12abc" is refused only because
  // the end was not reached; a number too large for the type is refused through ec.
  if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// "@<seconds since the epoch>", as `--timestamp=unix` prints it; empty for "" or "n/a".
std::string since_text(std::string_view value) {
  if (!value.starts_with('@')) return {};
  const auto seconds = whole_number<std::uint64_t>(value.substr(1));
  // The upper bound keeps the multiplication below from wrapping around, and "@0" gives no time.
  // For "@1765813587" the next call gets 1765813587000000.
  if (!seconds || *seconds == 0 || *seconds > std::numeric_limits<std::uint64_t>::max() / 1000000) return {};
  return utc_time_of_microseconds(*seconds * 1000000);
}

std::string valid_text(std::string_view text) { return net::encode_utf8(net::decode_utf8(text)); }

} // namespace

result<component_details> details_from_show(std::string name, std::string_view unit, std::string_view output) {
  component_details details;
  details.name = std::move(name);
  details.unit = std::string(unit);
  bool has_state = false;
  for (std::size_t begin = 0; begin < output.size();) {
    // The last line may lack its newline: find then gives npos, the largest size_t, and min turns
    // that into the output's size.
    const std::size_t end = std::min(output.find('\n', begin), output.size());
    std::string_view line = output.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "ActiveState") {
      details.active_state = valid_text(value);
      // An ActiveState with nothing after the '=' counts as missing, so the record is refused
      // after the loop.
      has_state = !value.empty();
    } else if (key == "SubState") {
      details.sub_state = valid_text(value);
    } else if (key == "ActiveEnterTimestamp") {
      details.since = since_text(value);
    } else if (key == "MainPID") {
      const auto pid = whole_number<std::uint32_t>(value);
      if (pid && *pid != 0) details.main_pid = *pid;
    } else if (key == "MemoryCurrent") {
      // "[not set]", or the largest value, when the unit's memory is not accounted.
      const auto bytes = whole_number<std::uint64_t>(value);
      if (bytes && *bytes != std::numeric_limits<std::uint64_t>::max()) details.memory_bytes = *bytes;
    }
  }
  if (!has_state) return fail(std::string(service_messages::details_unavailable));
  return details;
}

void query_component_details(asio::any_io_executor executor, std::string name, details_handler done,
                             component_limits limits) {
  // Points into the static table, so the callback can still use it after this function has
  // returned.
  const component_entry* entry = find_component(name);
  if (entry == nullptr) return done(fail(std::string(component_messages::unknown_component)));
  if (!service_control_supported()) return done(fail(std::string(component_messages::platform_unsupported)));
  // Every argument is a word of its own for the program; the unit comes from the table only.
  run_child(executor,
            {.argv = {"systemctl", "show", "--timestamp=unix", "--property=" + std::string(details_properties),
                      std::string(entry->unit)},
             .time_limit = limits.query,
             .output = {.limit = state_output_limit},
             .errors = {}},
            [name = std::move(name), entry, done = std::move(done)](child_outcome outcome) mutable {
              using kind = child_outcome::kind;
              if (outcome.how == kind::timed_out) return done(fail(std::string(service_messages::details_timed_out)));
              if (outcome.how == kind::failed) {
                return done(fail(std::string(service_messages::details_not_run), outcome.cause));
              }
              // The exit code is not consulted: a nonempty ActiveState in the output decides
              // whether there is a record.
              done(details_from_show(std::move(name), entry->unit, outcome.output));
            });
}

} // namespace quenra::commands
