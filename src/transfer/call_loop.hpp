#pragma once

#include "transfer/connection.hpp"
#include "transfer/steps.hpp"
#include "transfer/tool_call.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quenra::transfer {

// What the call loop tells the transfer it runs for, and asks of it.
struct call_loop_hooks {
  std::function<void(phase current, std::uint64_t done, std::uint64_t total)> publish; // the steps moved
  std::function<bool()> stopped; // the transfer ended: no further call, no answer looked at
};

// Makes the steps' calls one after another until they end; answers the failure text that ended
// them, or none. `next_call` gives the call to make now; `call_ahead` a read that may go out as
// soon as the last answer has arrived, before it is checked, so that the gateway prepares it
// while this side parses and verifies.
template <class Steps, class Next, class Ahead>
asio::awaitable<std::optional<std::string>> run_calls(gateway_connection& connection, const header_list& headers,
                                                      Steps& steps, Next next_call, Ahead call_ahead,
                                                      const call_loop_hooks& hooks) {
  bool sent_ahead = false; // the current call went out before the last answer was checked
  bool written = false;
  for (;;) {
    if (!sent_ahead) {
      std::optional<std::string> body = next_call();
      if (!body) co_return std::nullopt;
      hooks.publish(steps.current(), steps.done(), steps.total());
      if (hooks.stopped()) co_return std::nullopt;
      written = co_await connection.send(tools_call_path, *body, headers);
    }
    std::optional<http_answer> answer;
    if (written) answer = co_await connection.receive();
    if (hooks.stopped()) co_return std::nullopt;
    sent_ahead = false;
    if (answer) {
      if (std::optional<std::string> ahead = call_ahead()) {
        sent_ahead = true;
        written = co_await connection.send(tools_call_path, *ahead, headers);
        if (hooks.stopped()) co_return std::nullopt;
      }
    }
    const commands::result<json> outcome =
        answer ? read_tool_answer(*answer) : commands::result<json>(commands::fail(std::string(connection.failure())));
    if (auto error = steps.take(outcome)) co_return error;
    if (sent_ahead) hooks.publish(steps.current(), steps.done(), steps.total());
  }
}

} // namespace quenra::transfer
