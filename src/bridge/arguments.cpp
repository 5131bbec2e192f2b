/*
 * Takes typed arguments out of a call's payload and words the errors for those that are missing or
 * of the wrong type. Each taker goes through find_argument, which handles byte payloads and absent
 * keys, and then checks the JSON type itself. Errors are returned as results that start with the
 * same prefix, so the caller can reject the page's promise with the text as it is.
 */
#include "bridge/arguments.hpp"

#include <charconv>

namespace quenra::bridge {
namespace {

// The shortest text that reads back as `value`, never in exponent form, with a decimal point.
std::string float_text(double value) {
  // In fixed form the largest double has 309 integer digits and the tiniest need somewhat over 320
  // decimals, so 512 characters hold any finite value.
  std::array<char, 512> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  std::string text(digits.data(), written.ptr);
  // Keeps a whole-numbered float distinct from an integer: 3.0 is written as "3" and becomes
  // "3.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Words the value by its stored JSON type, so 5 gives "integer `5`" while 5.0 gives "floating
// point `5.0`".
std::string unexpected_value(const nlohmann::json& value) {
  switch (value.type()) {
  case nlohmann::json::value_t::null:
    return "null";
  case nlohmann::json::value_t::boolean:
    return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
  case nlohmann::json::value_t::number_integer:
    return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
  case nlohmann::json::value_t::number_unsigned:
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  case nlohmann::json::value_t::number_float:
    return "floating point `" + float_text(value.get<double>()) + "`";
  case nlohmann::json::value_t::string:
    // dump() adds the quotes and escapes, so a line break inside the string cannot split the
    // message.
    return "string " + value.dump();
  case nlohmann::json::value_t::array:
    return "sequence";
  case nlohmann::json::value_t::object:
    return "map";
  case nlohmann::json::value_t::binary:
    return "byte array";
  case nlohmann::json::value_t::discarded:
    break;
  }
  return "unit value";
}

} // namespace

std::string expected_string_error(const nlohmann::json& value) {
  return "invalid type: " + unexpected_value(value) + ", expected a string";
}

namespace {

// For key "name" of "manage_component" this gives "invalid args `name` for command
// `manage_component`: ".
std::string argument_prefix(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// The member `key` of the argument object, or the error for a missing one.
commands::result<const nlohmann::json*> find_argument(const call_payload& arguments, std::string_view command,
                                                      std::string_view key) {
  const std::string prefix = argument_prefix(command, key);
  if (std::holds_alternative<bytes_payload>(arguments)) {
    return commands::fail(prefix + "command " + std::string(command) + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
  }
  // Bytes were ruled out above, so the variant holds JSON here.
  const auto& object = std::get<nlohmann::json>(arguments);
  // Anything but an object has no members, so every key is missing from it.
  const auto member = object.is_object() ? object.find(key) : object.end();
  if (!object.is_object() || member == object.end()) {
    return commands::fail(prefix + "command " + std::string(command) + " missing required key " + std::string(key));
  }
  // Points into the caller's payload, so it is valid only while that payload lives and is not
  // changed.
  return &*member;
}

} // namespace

commands::result<std::string> take_string_argument(const call_payload& arguments, std::string_view command,
                                                   std::string_view key) {
  auto member = find_argument(arguments, command, key);
  if (!member.ok()) return commands::fail(member.error());
  const nlohmann::json& value = *member.value();
  if (!value.is_string()) return commands::fail(argument_prefix(command, key) + expected_string_error(value));
  return value.get<std::string>();
}

// Only an absent key in a real object yields the empty string. A null member is present and fails
// as "invalid type: null, expected a string"; a byte payload or a non-object falls through and
// gets the same errors as a required argument.
commands::result<std::string> take_optional_string_argument(const call_payload& arguments, std::string_view command,
                                                            std::string_view key) {
  const auto* object = std::get_if<nlohmann::json>(&arguments);
  if (object && object->is_object() && !object->contains(key)) return std::string();
  return take_string_argument(arguments, command, key);
}

commands::result<std::uint32_t> take_count_argument(const call_payload& arguments, std::string_view command,
                                                    std::string_view key) {
  auto member = find_argument(arguments, command, key);
  if (!member.ok()) return commands::fail(member.error());
  const nlohmann::json& value = *member.value();
  const std::string prefix = argument_prefix(command, key);
  // Must come before the is_number_integer test, which is true for unsigned numbers as well.
  // 4294967295 is accepted and 4294967296 is refused, so the cast below cannot lose bits.
  if (value.is_number_unsigned()) {
    const auto count = value.get<std::uint64_t>();
    if (count > UINT32_MAX)
      return commands::fail(prefix + "invalid value: integer `" + std::to_string(count) + "`, expected u32");
    return static_cast<std::uint32_t>(count);
  }
  // The JSON parser stores negative integers as signed, so -1 arrives here and is reported as a
  // bad value, not a bad type.
  if (value.is_number_integer()) {
    return commands::fail(prefix + "invalid value: " + unexpected_value(value) + ", expected u32");
  }
  // Floats end here even when whole: 5.0 is refused as "invalid type: floating point `5.0`,
  // expected u32".
  return commands::fail(prefix + "invalid type: " + unexpected_value(value) + ", expected u32");
}

} // namespace quenra::bridge
