/*
 * Runs a plan's calls as a sliding window over one connection: fill up with writes, take one
 * answer, move on. Order alone pairs answers with calls, and in_flight is both the number of calls
 * unanswered and the position of the next call to ask the plan for.
 */
#include "transfer/calls_ahead.hpp"

#include <algorithm>

namespace quenra::transfer {

asio::awaitable<std::optional<call_failure>> make_calls(gateway_connection& connection, const header_list& headers,
                                                        const call_plan& plan) {
  std::size_t in_flight = 0;
  bool broken = false; // a write failed: no more writes; the answers still owed fail below
  for (;;) {
    // A limit of 0 is raised to 1, so that the loop still makes progress.
    while (!broken && in_flight < std::max<std::size_t>(1, plan.max_in_flight)) {
      std::optional<std::string> body = plan.call(in_flight);
      if (!body) break;
      if (in_flight == 0) plan.moved();
      if (plan.stopped()) co_return std::nullopt;
      broken = !(co_await connection.send(tools_call_path, *body, headers));
      if (plan.stopped()) co_return std::nullopt;
      if (!broken) ++in_flight;
    }
    if (in_flight == 0 && !broken) co_return std::nullopt; // every call answered
    std::optional<http_answer> answer;
    if (in_flight > 0) answer = co_await connection.receive();
    if (plan.stopped()) co_return std::nullopt;
    commands::result<json> outcome = commands::fail(std::string(connection.failure()));
    // A 503 or a missing answer may be tried again, but further down this counts only if the
    // outcome itself failed; when the plan refuses a good answer, the failure is final.
    bool resumable = !answer || answer->status >= 500;
    if (answer) {
      outcome = read_tool_answer(*answer);
      --in_flight;
      // The server closes after this answer and read none of the calls behind it.
      if (!answer->keep_alive) in_flight = 0;
    } else if (connection.timed_out()) {
      outcome = commands::fail(std::string(gateway_timeout));
    }
    if (const commands::result<commands::no_value> taken = plan.take(outcome); !taken.ok()) {
      connection.close();
      co_return call_failure{taken.error(), resumable && !outcome.ok()};
    }
    plan.moved();
  }
}

} // namespace quenra::transfer
