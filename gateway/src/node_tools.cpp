/*
 * Registers the node's own tools and builds the status record that node_status returns. Each tool
 * is a name, a title, a description, a parameter schema, a flag and a handler that turns a call
 * into a result. Circuits and registrations sit in one session_state that their handlers share
 * under its mutex; the other handlers work from the node's parts, the call's arguments or fixed
 * values. Peers, proofs and chain hashes are digests that start from the DID, so the same inputs
 * give the same answers.
 */
#include "node_tools.hpp"

#include <memory>
#include <mutex>

#include "digest.hpp"
#include "time_text.hpp"

namespace quenra::gateway {
namespace {

using nlohmann::json;

// Measured on the steady clock, so a change of the system time does not move it.
std::int64_t uptime_seconds(const node_identity& id) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - id.started).count();
}

// The list is fixed text: "active" is not the result of asking a service.
json components() {
  // Key, service unit and port as the node's service table lists them.
  return json::array({
      {{"key", "vitrel"}, {"unit", "quenra-chain.service"}, {"port", 8181}, {"status", "active"}},
      {{"key", "brakka"}, {"unit", "quenra-mesh.service"}, {"port", 8182}, {"status", "active"}},
      {{"key", "holm"}, {"unit", "quenra-gateway.service"}, {"port", 8185}, {"status", "active"}},
      {{"key", "pellam"}, {"unit", "quenra-messenger.service"}, {"port", 8186}, {"status", "active"}},
      {{"key", "tresk"}, {"unit", "quenra-onion.service"}, {"port", 8183}, {"status", "active"}},
  });
}

// Circuits and registrations live for the life of the process only, and each list is bounded:
// a client that opens and never closes is refused once the list is full.
inline constexpr std::size_t max_open_circuits = 1024;
// Counted apart from circuits, so a full list of one kind does not block the other.
inline constexpr std::size_t max_registrations = 1024;
// The page size when the call names none; the schema of tresk_circuits allows up to
// circuit_page_max.
inline constexpr std::int64_t circuit_page_default = 100;
inline constexpr std::int64_t circuit_page_max = 500;

// The mutex guards all three members below it. Handlers hold it from the size check to the append,
// so two calls cannot both take the last free place.
struct session_state {
  std::mutex mutex;
  // Started as an array, because a default JSON value is null and an empty list would then be
  // printed as null instead of [].
  json circuits = json::array();
  json registrations = json::array();
  // One counter serves both lists: a circuit, a registration and another circuit get c1, r2 and
  // c3. Closing a circuit does not give its number back.
  int next_id = 1;
};

json no_params() { return params_schema(json::object(), {}); }

// Schema of a required-to-be-nonempty text; the length limit is 4096 unless the caller names a
// smaller one.
json text_param(std::string description, int max_length = 4096) {
  return {{"type", "string"}, {"minLength", 1}, {"maxLength", max_length}, {"description", std::move(description)}};
}

} // namespace

// Built anew on each call, so the uptime, the tool count and the storage figures are those of the
// moment.
json status_record(const node_parts& node) {
  return {{"identity", node.identity.did},
          {"network", node.identity.network},
          {"node", "quenra-standin-gateway"},
          {"version", gateway_version},
          {"mcp_protocol_version", "2025-06-18"},
          {"started_at", node.identity.started_at},
          {"uptime_seconds", uptime_seconds(node.identity)},
          {"components", components()},
          {"tools", node.registry.size()},
          {"storage", node.objects.stats()}};
}

void add_node_tools(tool_registry& registry, const node_parts& node) {
  // Handlers copy this pointer, so the state lives as long as the last of them and ends with the
  // registry's tools, not with this function.
  auto session = std::make_shared<session_state>();
  // Handlers that capture id hold a reference, not a copy: the identity it refers to must outlive
  // the registered tools.
  const node_identity& id = node.identity;

  // Home
  registry.add({"node_status", "Node status", "The node's status record.", no_params(), false,
                [node](const tool_call&) { return tool_result::success(status_record(node)); }});
  registry.add({"node_components", "Components", "The node's local services and their state.", no_params(), false,
                [](const tool_call&) {
                  return tool_result::success(json{{"components", components()}});
                }});
  registry.add({"node_stats", "Node statistics", "Counts of stored objects, packages and forum threads.", no_params(),
                false, [node](const tool_call&) {
                  // The package and thread counts are taken at the time of the call, one after the
                  // other, not as a single snapshot.
                  return tool_result::success(json{{"storage", node.objects.stats()},
                                                   {"packages", node.packages.list()["packages"].size()},
                                                   {"forum_threads", node.forum.thread_count()},
                                                   {"uptime_seconds", uptime_seconds(node.identity)}});
                }});

  // Network
  registry.add(
      {"brakka_peers", "Mesh peers", "Peers of the mesh tunnel cluster.", no_params(), false, [&id](const tool_call&) {
         json peers = json::array();
         for (int i = 1; i <= 3; ++i)
           peers.push_back({{"peer", "did:quenra:" + sha256_digest(id.did + std::to_string(i)).substr(7, 40)},
                            {"address", "127.0.0." + std::to_string(i + 1) + ":7946"},
                            {"latency_ms", 3 * i}});
         return tool_result::success(json{{"peers", peers}, {"count", peers.size()}});
       }});
  registry.add({"brakka_tunnel_status", "Tunnel status", "State of the mesh tunnel.", no_params(), false,
                [&id](const tool_call&) {
                  return tool_result::success(
                      json{{"state", "up"}, {"interface", "brakka0"}, {"uptime_seconds", uptime_seconds(id)}});
                }});
  registry.add({"tresk_circuits", "Onion circuits", "Open onion circuits, oldest first, a page at a time.",
                params_schema({{"offset", integer_schema("circuits to skip", 0, max_open_circuits)},
                               {"limit", integer_schema("circuits in the page", 1, circuit_page_max)}},
                              {}),
                false, [session](const tool_call& call) {
                  // Static, so that the reference below has something lasting to bind to when a
                  // call brings no params.
                  static const json no_params_given = json::object();
                  const auto& p = call.arguments.contains("params") ? call.arguments["params"] : no_params_given;
                  // The schema gives 0 as the lowest offset; a negative number would turn into a
                  // huge one in this cast.
                  auto offset = static_cast<std::size_t>(p.value("offset", std::int64_t{0}));
                  auto limit = static_cast<std::size_t>(p.value("limit", circuit_page_default));
                  // Held until the page is copied, since all refers to the shared list and another
                  // call may add to or erase from it.
                  std::lock_guard lock(session->mutex);
                  const auto& all = session->circuits;
                  json page = json::array();
                  // An offset at or past the end runs no step and yields an empty page.
                  for (auto i = offset; i < all.size() && page.size() < limit; ++i) page.push_back(all[i]);
                  json answer = {{"circuits", page}, {"count", all.size()}, {"offset", offset}, {"limit", limit}};
                  auto next = offset + page.size();
                  // With 250 circuits and a limit of 100, offset 100 gives next_offset 200. Offset
                  // 200 gives a page of 50, and as 250 is not below 250 the answer is null, which
                  // tells the caller to stop. A circuit closed between two calls shifts the later
                  // ones forward by one place.
                  answer["next_offset"] = next < all.size() ? json(next) : json(nullptr);
                  return tool_result::success(std::move(answer));
                }});
  registry.add({"tresk_open_circuit", "Open circuit", "Opens an onion circuit to a destination.",
                params_schema({{"destination", text_param("destination host or DID", 255)},
                               {"hops", integer_schema("relays in the circuit", 1, 5)}},
                              {"destination"}),
                true, [session](const tool_call& call) {
                  const auto& p = call.arguments["params"];
                  std::lock_guard lock(session->mutex);
                  // Checked before a number is drawn, so a refused call changes nothing.
                  if (session->circuits.size() >= max_open_circuits)
                    return tool_result::failure("too many open circuits (" + std::to_string(max_open_circuits) +
                                                "); close one first");
                  json circuit = {{"circuit", "c" + std::to_string(session->next_id++)},
                                  {"destination", p["destination"]},
                                  {"hops", p.value("hops", 3)},
                                  {"opened_at", utc_now_text()}};
                  // Appending keeps the list oldest first, the order in which tresk_circuits pages
                  // through it.
                  session->circuits.push_back(circuit);
                  return tool_result::success(circuit);
                }});
  registry.add({"tresk_close_circuit", "Close circuit", "Closes an onion circuit.",
                params_schema({{"circuit", text_param("circuit id", 64)}}, {"circuit"}), true,
                [session](const tool_call& call) {
                  auto wanted = call.arguments["params"]["circuit"].get<std::string>();
                  std::lock_guard lock(session->mutex);
                  auto& circuits = session->circuits;
                  for (auto it = circuits.begin(); it != circuits.end(); ++it)
                    if ((*it)["circuit"] == wanted) {
                      // Erasing makes the iterator invalid, so the handler returns at once instead
                      // of going on with the loop. The order of the remaining circuits is kept.
                      circuits.erase(it);
                      return tool_result::success(json{{"circuit", wanted}, {"closed", true}});
                    }
                  // Also the answer when a circuit is closed a second time, since the first close
                  // removed it.
                  return tool_result::failure("no circuit " + wanted);
                }});

  // Identity
  registry.add(
      {"identity_show", "Node identity", "The node's DID and key fingerprint.", no_params(), false,
       [&id](const tool_call&) {
         // The fingerprint is a digest of the DID behind a "key:" prefix, so it changes only with
         // the DID.
         return tool_result::success(json{{"did", id.did}, {"key_fingerprint", sha256_digest("key:" + id.did)}});
       }});
  registry.add(
      {"registration_request", "Request registration", "Asks to register a name for whitelist approval.",
       params_schema({{"name", text_param("name to register", 64)}, {"contact", text_param("contact", 255)}}, {"name"}),
       true, [session](const tool_call& call) {
         const auto& p = call.arguments["params"];
         std::lock_guard lock(session->mutex);
         // No tool here takes a registration off the list, so closing circuits makes no room for
         // one; the list starts empty again with a new process.
         if (session->registrations.size() >= max_registrations)
           return tool_result::failure("too many registration requests (" + std::to_string(max_registrations) + ")");
         // The name is not compared with earlier ones: asking twice for the same name makes two
         // entries with different numbers. The status is "pending" from the start and no handler
         // here changes it.
         json registration = {{"registration", "r" + std::to_string(session->next_id++)},
                              {"name", p["name"]},
                              {"status", "pending"},
                              {"requested_at", utc_now_text()}};
         session->registrations.push_back(registration);
         return tool_result::success(registration);
       }});
  registry.add({"registration_list", "Registrations", "Registration requests and their state.", no_params(), false,
                [session](const tool_call&) {
                  std::lock_guard lock(session->mutex);
                  // The list is copied into the answer while the lock is held.
                  return tool_result::success(json{{"registrations", session->registrations}});
                }});
  registry.add({"zkn_prove_membership", "Prove membership", "Makes a membership proof for a statement.",
                params_schema({{"statement", text_param("statement to prove")}}, {"statement"}), false,
                [&id](const tool_call& call) {
                  auto statement = call.arguments["params"]["statement"].get<std::string>();
                  // The proof is the digest of the DID, a line break and the statement.
                  // zkc_verify_proof builds the same text, so a change to the order or the
                  // separator must be made in both.
                  return tool_result::success(json{{"statement", statement},
                                                   {"prover", id.did},
                                                   {"proof", sha256_digest(id.did + "\n" + statement)}});
                }});
  registry.add({"zkc_verify_proof", "Verify proof", "Checks a membership proof made by this node.",
                params_schema({{"statement", text_param("statement")}, {"proof", text_param("proof", 80)}},
                              {"statement", "proof"}),
                false, [&id](const tool_call& call) {
                  const auto& p = call.arguments["params"];
                  // Recomputes the digest and compares it as text, so the statement must match
                  // byte for byte: an added space makes valid false. A mismatch is still a
                  // successful call.
                  bool valid = sha256_digest(id.did + "\n" + p["statement"].get<std::string>()) == p["proof"];
                  return tool_result::success(json{{"valid", valid}});
                }});
  registry.add({"recovery_status", "Recovery status", "Whether social recovery is set up.", no_params(), false,
                [](const tool_call&) {
                  return tool_result::success(json{{"configured", false}, {"threshold", nullptr}, {"guardians", 0}});
                }});

  // Developer tools
  registry.add({"vitrel_chain_head", "Chain head", "Height and hash of the chain head.", no_params(), false,
                [&id](const tool_call&) {
                  // The height grows by one every five seconds from 1000: an uptime of 12 gives
                  // 1000 + 12 / 5 = 1002. The hash depends on the DID and the height alone, so it
                  // holds still between steps, and a restart begins at 1000 again.
                  auto height = 1000 + uptime_seconds(id) / 5;
                  return tool_result::success(
                      json{{"height", height}, {"hash", sha256_digest(id.did + std::to_string(height))}});
                }});
  registry.add({"ulvar_validate_manifest", "Validate manifest", "Checks that an app manifest has a name and a version.",
                params_schema({{"manifest", {{"type", "object"}, {"description", "app manifest"}}}}, {"manifest"}),
                false, [](const tool_call& call) {
                  // A const reference, so looking up an absent field with brackets is not allowed;
                  // the contains() test below has to come first.
                  const auto& m = call.arguments["params"]["manifest"];
                  json problems = json::array();
                  // An absent, non-text or empty field gives the same message. A manifest with an
                  // empty name and version "1" yields one problem, "name is missing", and valid
                  // false.
                  for (const char* field : {"name", "version"})
                    if (!m.contains(field) || !m[field].is_string() || m[field].get<std::string>().empty())
                      problems.push_back(std::string(field) + " is missing");
                  return tool_result::success(json{{"valid", problems.empty()}, {"problems", problems}});
                }});
  registry.add({"mirex_mirror_status", "Mirror status", "State of the package mirror.", no_params(), false,
                [node](const tool_call&) {
                  // Only the count is looked up; the state is fixed text.
                  return tool_result::success(
                      json{{"mirrored_packages", node.packages.list()["packages"].size()}, {"state", "in_sync"}});
                }});
  registry.add({"kr9_digest", "Digest text", "SHA-256 digest of a text.",
                params_schema({{"text", {{"type", "string"}, {"maxLength", 65536}}}}, {"text"}), false,
                [](const tool_call& call) {
                  return tool_result::success(
                      json{{"digest", sha256_digest(call.arguments["params"]["text"].get<std::string>())}});
                }});
  registry.add({"quenra_list_tools", "Tool names", "Names of every tool of this gateway.", no_params(), false,
                [&registry](const tool_call&) {
                  // Read from the registry when called, so tools added after this one are listed
                  // as well. The registry is captured by reference and must stay where it is while
                  // its tools can be called.
                  return tool_result::success(json{{"tools", registry.names()}, {"count", registry.size()}});
                }});
}

} // namespace quenra::gateway
