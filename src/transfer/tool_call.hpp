#pragma once

#include "commands/command_result.hpp"
#include "transfer/http1.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace quenra::transfer {

using json = nlohmann::ordered_json;

inline constexpr std::string_view tools_call_path = "/api/gateway/tools/call";
// What the window's page reports for a request that got no answer; the same text here.
inline constexpr std::string_view network_failure = "Load failed";

// The body of a tools/call request: name, arguments, confirm and idempotency key, in that order.
std::string tool_call_body(std::string_view name, const json& arguments, bool confirm, std::string_view key);

// The same for a chunk, written directly: its digest and Base64 text need no escaping.
std::string chunk_put_body(std::string_view app, std::string_view upload, std::uint64_t position,
                           std::string_view digest, std::string_view data_base64);

// A gateway answer as the page reads it: a failed status gives the answer's `error` text or
// "HTTP <status>: <reason>"; a tool that reports an error gives its text; otherwise the
// structured content, else the text read as JSON, else {"text": ...}.
commands::result<json> read_tool_answer(const http_answer& answer);

} // namespace quenra::transfer
