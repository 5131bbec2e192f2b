/*
 * Runs systemctl as a child process to learn a unit's state and turns the outcome into a word or
 * an error. query_unit_state does the work for a given verb; query_component_status calls it with
 * "is-active" and wraps the word in a status record. Results arrive through the handlers.
 */
#include "commands/unit_state_query.hpp"

#include "commands/child_process.hpp"
#include "commands/service_state.hpp"

namespace quenra::commands {
namespace {

command_error error(std::string_view message) { return fail(std::string(message)); }

} // namespace

// The verb and unit name are copied into argv, but `messages` holds only views, so their text must
// outlive the child.
void query_unit_state(asio::any_io_executor executor, std::string_view verb, const component_entry& entry,
                      std::chrono::milliseconds time_limit, state_query_messages messages, state_word_handler done) {
  run_child(executor,
            {.argv = {"systemctl", std::string(verb), std::string(entry.unit)},
             .time_limit = time_limit,
             .output = {.limit = state_output_limit},
             .errors = {}},
            [messages, done = std::move(done)](child_outcome outcome) {
              using kind = child_outcome::kind;
              // How the child ended is checked before its output is read, so output from a child
              // that timed out is not taken as a state. Only the not_run error carries a cause.
              if (outcome.how == kind::timed_out) return done(error(messages.timed_out));
              if (outcome.how == kind::failed) return done(fail(std::string(messages.not_run), outcome.cause));
              // The exit status is ignored: an inactive or disabled unit makes systemctl fail but
              // still prints its word.
              auto state = state_word_from_output(outcome.output);
              // Reached when the output was empty or only white space.
              if (!state) return done(error(messages.unavailable));
              done(std::move(*state));
            });
}

void query_component_status(asio::any_io_executor executor, std::string name, const component_entry& entry,
                            component_handler done, component_limits limits) {
  // `entry` is captured by reference and read again when the answer comes, so a temporary must not
  // be passed; `name` is moved into the handler and returned unchanged in the record.
  query_unit_state(executor, "is-active", entry, limits.status,
                   {.timed_out = component_messages::status_timed_out,
                    .not_run = component_messages::status_not_run,
                    .unavailable = component_messages::state_unavailable},
                   [name = std::move(name), &entry, done = std::move(done)](result<std::string> state) {
                     if (!state.ok()) return done(state.failure());
                     done(component_status{name, std::move(state.value()), entry.port,
                                           "Observed systemd unit " + std::string(entry.unit)});
                   });
}

} // namespace quenra::commands
