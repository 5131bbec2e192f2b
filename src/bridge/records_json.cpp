/*
 * Turns command records into JSON objects; settle picks the overload by the record's type and
 * dumps what it returns. The JSON type keeps insertion order, so the order of the assignments is
 * the order of the members in the text. Details that may be missing are written as null, which
 * keeps their keys present.
 */
#include "bridge/records_json.hpp"

namespace quenra::bridge {

nlohmann::ordered_json to_json(const commands::system_info& record) {
  nlohmann::ordered_json json;
  json["os"] = record.os;
  json["arch"] = record.arch;
  json["client_version"] = record.client_version;
  json["cores"] = record.cores;
  json["native_engine"] = record.native_engine;
  return json;
}

nlohmann::ordered_json to_json(const commands::ping_result& record) {
  nlohmann::ordered_json json;
  json["endpoint"] = record.endpoint;
  json["latency_ms"] = record.latency_ms;
  json["reachable"] = record.reachable;
  return json;
}

nlohmann::ordered_json to_json(const commands::component_status& record) {
  nlohmann::ordered_json json;
  json["name"] = record.name;
  json["status"] = record.status;
  json["port"] = record.port;
  json["message"] = record.message;
  return json;
}

nlohmann::ordered_json to_json(const commands::component_boot& record) {
  nlohmann::ordered_json json;
  json["name"] = record.name;
  json["boot_state"] = record.boot_state;
  json["message"] = record.message;
  return json;
}

nlohmann::ordered_json to_json(const commands::component_log& record) {
  // Made an array from the start: a default-constructed value would dump as null, not [], for a
  // log without entries.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& entry : record.entries) {
    nlohmann::ordered_json item;
    item["time"] = entry.time;
    // Both arms are converted by hand because the conditional needs one common type.
    item["priority"] = entry.priority ? nlohmann::ordered_json(*entry.priority) : nlohmann::ordered_json(nullptr);
    item["message"] = entry.message;
    entries.push_back(std::move(item));
  }
  nlohmann::ordered_json json;
  json["name"] = record.name;
  json["unit"] = record.unit;
  json["entries"] = std::move(entries);
  json["truncated"] = record.truncated;
  json["cursor"] = record.cursor;
  return json;
}

nlohmann::ordered_json to_json(const commands::component_details& record) {
  // Tests whether there is a value, not what it is: a memory count of 0 stays 0, and only a
  // missing one becomes null.
  const auto or_null = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  json["name"] = record.name;
  json["unit"] = record.unit;
  json["active_state"] = record.active_state;
  json["sub_state"] = record.sub_state;
  // Absence is an empty string here, which or_null could neither test nor dereference.
  json["since"] = record.since.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(record.since);
  json["main_pid"] = or_null(record.main_pid);
  json["memory_bytes"] = or_null(record.memory_bytes);
  return json;
}

nlohmann::ordered_json to_json(const commands::shown_folder& record) {
  nlohmann::ordered_json json;
  json["folder"] = record.folder;
  return json;
}

} // namespace quenra::bridge
