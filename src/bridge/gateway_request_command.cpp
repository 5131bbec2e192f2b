/*
 * Answers the page's `gateway_request` calls by copying their arguments into a
 * transfer::gateway_call and handing it to the client. The required strings are taken first, then
 * the optional ones and the time limit, and the first bad argument rejects the call before
 * anything is sent. The callback given to the client holds the reply and turns the outcome into
 * one JSON record or an error.
 */
#include "bridge/gateway_request_command.hpp"

#include "bridge/arguments.hpp"

namespace quenra::bridge {
namespace {

constexpr std::string_view command_name = "gateway_request";

commands::result<std::string> optional_string(const call_payload& arguments, std::string_view key) {
  const auto* object = std::get_if<nlohmann::json>(&arguments);
  // A payload that is no JSON object, or lacks the key, gives an empty string. A key that is
  // present must pass take_string_argument, so a bad value is not mistaken for a missing one.
  if (!object || !object->is_object() || !object->contains(key)) return std::string();
  return take_string_argument(arguments, command_name, key);
}

// The page's own time limit for the call, when it has one (a node test's); else the longest.
commands::result<std::chrono::milliseconds> time_limit(const call_payload& arguments) {
  const auto* object = std::get_if<nlohmann::json>(&arguments);
  if (!object || !object->is_object() || !object->contains("timeout_ms")) return transfer::longest_gateway_call;
  const auto& value = (*object)["timeout_ms"];
  // The type is tested before the value is read, so -1, 1.5 and "10" are refused, as is 0. The
  // upper bound is inclusive and compared as unsigned, before the value enters the signed count of
  // milliseconds, where a huge number could turn negative.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 ||
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(transfer::longest_gateway_call.count())) {
    return commands::fail("invalid args `timeout_ms` for command `gateway_request`: expected milliseconds from 1 to " +
                          std::to_string(transfer::longest_gateway_call.count()));
  }
  return std::chrono::milliseconds(value.get<std::uint64_t>());
}

} // namespace

bool dispatch_gateway_request(const std::shared_ptr<transfer::gateway_client>& client, call& incoming) {
  if (incoming.command != command_name) return false;
  if (!client) {
    incoming.reply->reject("Gateway requests are not available here");
    return true;
  }
  transfer::gateway_call request;
  for (auto [key, field] : {std::pair{"gateway", &request.gateway}, std::pair{"method", &request.method},
                            std::pair{"path", &request.path}}) {
    auto value = take_string_argument(incoming.arguments, command_name, key);
    if (!value.ok()) {
      incoming.reply->reject(value.error());
      return true;
    }
    *field = std::move(value.value());
  }
  for (auto [key, field] : {std::pair{"token", &request.token}, std::pair{"body", &request.body}}) {
    auto value = optional_string(incoming.arguments, key);
    if (!value.ok()) {
      incoming.reply->reject(value.error());
      return true;
    }
    *field = std::move(value.value());
  }
  auto limit = time_limit(incoming.arguments);
  if (!limit.ok()) {
    incoming.reply->reject(limit.error());
    return true;
  }
  request.limit = limit.value();
  client->request(std::move(request), [reply = incoming.reply](commands::result<transfer::gateway_reply> outcome) {
    if (!outcome.ok()) return reply->reject(outcome.error());
    auto& answer = outcome.value();
    // The status is passed on unjudged: an ok outcome with status 404 still resolves the call, and
    // the page has to look at `status`.
    const nlohmann::json record{{"status", answer.status},
                                {"status_text", std::move(answer.status_text)},
                                {"content_type", std::move(answer.content_type)},
                                {"body", std::move(answer.body)}};
    // A body that is not UTF-8 reaches the page as the text a browser would decode from it.
    reply->resolve(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  return true;
}

} // namespace quenra::bridge
