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

} // namespace quenra::bridge
