/*
 * Declares the overloads through which settle turns a command's record into JSON; a new record
 * type needs its own here, since settle.hpp includes this header ahead of its template and finds
 * them by ordinary lookup.
 */
#pragma once

#include "commands/component_details.hpp"
#include "commands/component_service.hpp"
#include "commands/folder_viewer.hpp"
#include "commands/records.hpp"

#include <nlohmann/json.hpp>

namespace quenra::bridge {

// Each record as one JSON object, members in declared order.
nlohmann::ordered_json to_json(const commands::system_info& record);
nlohmann::ordered_json to_json(const commands::ping_result& record);
nlohmann::ordered_json to_json(const commands::component_status& record);
nlohmann::ordered_json to_json(const commands::component_boot& record);
nlohmann::ordered_json to_json(const commands::component_log& record);
nlohmann::ordered_json to_json(const commands::component_details& record);
nlohmann::ordered_json to_json(const commands::shown_folder& record);

} // namespace quenra::bridge
