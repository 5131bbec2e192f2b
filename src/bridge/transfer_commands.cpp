/*
 * Carries the page's transfer commands to the window's transfer registry. The dispatcher claims a
 * call by its name, then rejects it if there is no registry; `start_transfer` builds a request
 * from its arguments, while the other commands first need the `transfer` id. Starting, resuming
 * and cancelling are answered from the returned result, following and saving through a callback
 * that keeps the reply.
 */
#include "bridge/transfer_commands.hpp"

#include "bridge/arguments.hpp"
#include "transfer/secret.hpp"

namespace quenra::bridge {
namespace {

constexpr std::string_view start_command = "start_transfer";
constexpr std::string_view follow_command = "follow_transfer";
constexpr std::string_view cancel_command = "cancel_transfer";
constexpr std::string_view save_command = "save_transfer";
constexpr std::string_view resume_command = "resume_transfer";

// An optional string member: empty when absent, an argument error when not a string.
commands::result<std::string> optional_string(const call_payload& arguments, std::string_view command,
                                              std::string_view key) {
  const auto* object = std::get_if<nlohmann::json>(&arguments);
  if (!object || !object->is_object() || !object->contains(key)) return std::string();
  return take_string_argument(arguments, command, key);
}

commands::result<std::uint64_t> size_argument(const call_payload& arguments) {
  const auto* object = std::get_if<nlohmann::json>(&arguments);
  const auto size = object && object->is_object() ? object->find("size") : nlohmann::json::const_iterator();
  // The order of these tests matters: without an object, `size` is a default iterator that must
  // not be compared, and the first two tests stop before it is. A size of 0 passes; -1, 1.5 and
  // "10" do not.
  if (!object || !object->is_object() || size == object->end() || !size->is_number_unsigned()) {
    return commands::fail("invalid args `size` for command `start_transfer`: expected a byte count");
  }
  return size->get<std::uint64_t>();
}

void start(transfer::transfer_registry& transfers, call& incoming) {
  transfer::start_request request;
  // Each key is paired with the request field it fills; the loop stops at the first missing or bad
  // one, before the registry is touched.
  for (auto [key, field] : {std::pair{"direction", &request.direction}, std::pair{"app", &request.app},
                            std::pair{"gateway", &request.gateway}}) {
    auto value = take_string_argument(incoming.arguments, start_command, key);
    if (!value.ok()) return incoming.reply->reject(value.error());
    *field = std::move(value.value());
  }
  for (auto [key, field] : {std::pair{"token", &request.token}, std::pair{"object", &request.object}}) {
    auto value = optional_string(incoming.arguments, start_command, key);
    if (!value.ok()) return incoming.reply->reject(value.error());
    *field = std::move(value.value());
  }
  // For any other direction a `size` in the arguments is not read, and the request keeps its
  // default.
  if (request.direction == "upload") {
    auto size = size_argument(incoming.arguments);
    if (!size.ok()) return incoming.reply->reject(size.error());
    request.size = size.value();
  }
  // The token now lives in the request alone: its copy in the arguments is wiped.
  if (auto* object = std::get_if<nlohmann::json>(&incoming.arguments); object && object->is_object()) {
    if (auto token = object->find("token"); token != object->end() && token->is_string()) {
      // get_ref reaches the string inside the arguments themselves; get<std::string>() would give
      // a copy, and wiping that would leave the token in place. It throws on any other type, hence
      // the is_string test.
      transfer::wipe_secret(token->get_ref<std::string&>());
    }
  }
  auto started = transfers.start(std::move(request));
  if (!started.ok()) return incoming.reply->reject(started.error());
  incoming.reply->resolve(
      nlohmann::json{{"transfer", started.value().transfer}, {"ticket", started.value().ticket}}.dump());
}

} // namespace

bool dispatch_transfer_command(const std::shared_ptr<transfer::transfer_registry>& transfers, call& incoming) {
  const std::string& name = incoming.command;
  if (name != start_command && name != follow_command && name != cancel_command && name != save_command &&
      name != resume_command) {
    // Left before the reply is touched, so the caller can still route the call elsewhere.
    return false;
  }
  if (!transfers) {
    incoming.reply->reject("Transfers are not available here");
    return true;
  }
  if (name == start_command) {
    start(*transfers, incoming);
    return true;
  }
  auto id = take_string_argument(incoming.arguments, name, "transfer");
  // Takes its own share of the reply, so the registry may call it after this function has
  // returned. The answer is passed on as it is, without a dump, so it has to be JSON text already.
  const auto settle = [reply = incoming.reply](commands::result<std::string> answer) {
    if (answer.ok()) {
      reply->resolve(std::move(answer.value()));
    } else {
      reply->reject(answer.error());
    }
  };
  if (!id.ok()) {
    incoming.reply->reject(id.error());
  } else if (name == follow_command) {
    transfers->follow(id.value(), settle);
  } else if (name == resume_command) {
    auto token = optional_string(incoming.arguments, resume_command, "token");
    // A bad token is turned into the same result type as a failed resume, so that both end in the
    // one reject below; the registry is not called in that case.
    auto resumed = token.ok() ? transfers->resume(id.value(), std::move(token.value()))
                              : commands::result<commands::no_value>(commands::fail(token.error()));
    if (resumed.ok()) {
      incoming.reply->resolve("null");
    } else {
      incoming.reply->reject(resumed.error());
    }
  } else if (name == save_command) {
    auto file_name = take_string_argument(incoming.arguments, name, "name");
    if (file_name.ok()) {
      transfers->save_download(id.value(), file_name.value(), settle);
    } else {
      incoming.reply->reject(file_name.error());
    }
  } else {
    // Only `cancel_transfer` gets this far, because of the name test at the top. A name added
    // there needs a branch of its own, or its calls would cancel the transfer.
    auto cancelled = transfers->cancel(id.value());
    if (cancelled.ok()) {
      incoming.reply->resolve("null");
    } else {
      incoming.reply->reject(cancelled.error());
    }
  }
  return true;
}

} // namespace quenra::bridge
