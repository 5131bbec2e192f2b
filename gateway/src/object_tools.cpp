/*
 * Registers the tools that upload and read stored objects, one set per storage app. An upload runs
 * through begin, the chunk puts and finish; reading goes through reference, chunk get and list.
 * Each handler unpacks its arguments, calls the shared object_store and turns the result into a
 * tool_result. Finish, reference and chunk get also ask the shared fault_board, once the store has
 * answered, whether to falsify that answer; the falsified copy goes to the caller and is not
 * written back to the store.
 */
#include "object_tools.hpp"

namespace quenra::gateway {
namespace {

// Base64 of one full chunk, with padding.
constexpr std::int64_t max_chunk_base64 = (chunk_size + 2) / 3 * 4;
// An outer bound for the schemas only. When max_object_size is an exact multiple of chunk_size,
// the last chunk of the largest object has index max_position - 1, so passing the schema does not
// mean that the chunk exists.
constexpr std::int64_t max_position = static_cast<std::int64_t>(max_object_size / chunk_size);

json digest_schema(std::string description) {
  json schema = string_schema(std::move(description));
  schema["pattern"] = digest_pattern;
  return schema;
}

json upload_schema() {
  json schema = string_schema("upload id chosen by the client (UUID)");
  schema["pattern"] = uuid_pattern;
  return schema;
}

// Turns a final '0' into '1' and anything else into '0', so "...a7" gives "...a0" and "...a0"
// gives "...a1". The result differs from the input but keeps its length and hex form, so it still
// looks like a digest. The string must not be empty, because back() needs a character.
std::string flip_last_hex_digit(std::string digest) {
  digest.back() = digest.back() == '0' ? '1' : '0';
  return digest;
}

// Alters the receipt only, after the object is stored. "digest" flips the last digit and "length"
// adds one, so 100 is reported as 101; any other text, the empty one included, leaves the receipt
// true.
tool_result apply_receipt_fault(const object_info& info, const std::string& mismatch) {
  json receipt = info.to_json();
  if (mismatch == "digest") receipt["digest"] = flip_last_hex_digit(info.digest);
  if (mismatch == "length") receipt["length"] = info.length + 1;
  return tool_result::success(std::move(receipt));
}

// The handlers hold store and faults by reference, so both must outlive the registered tools. The
// app name is captured by value because the caller passes a temporary string. The flag after each
// schema is true for the tools that change the store and false for those that only read.
void add_app_tools(tool_registry& registry, object_store& store, fault_board& faults, const std::string& app) {
  registry.add({
      app + "_object_begin",
      "Begin " + app + " upload",
      "Opens a leased upload of `size` bytes whose whole SHA-256 is `digest`; chunks follow in order.",
      params_schema({{"upload", upload_schema()},
                     {"size", integer_schema("object size in bytes", 0, static_cast<std::int64_t>(max_object_size))},
                     {"digest", digest_schema("digest of the whole object")},
                     {"ttl", integer_schema("lease in seconds", 1, max_lease_seconds)}},
                    {"upload", "size", "digest"}),
      true,
      [&store, app](const tool_call& call) {
        // The const operator[] of the JSON library cannot add a missing key, so the required
        // fields must be present before a handler runs.
        const auto& p = call.arguments["params"];
        // ttl is not among the required fields, so its absence has to be handled here: the lease
        // then lasts 3600 seconds.
        upload_request request{p["upload"].get<std::string>(), p["size"].get<std::uint64_t>(),
                               p["digest"].get<std::string>(), p.value("ttl", std::int64_t{3600})};
        auto lease = store.begin(app, request);
        return lease.ok() ? tool_result::success(lease.value()) : tool_result::failure(lease.error());
      },
  });
  registry.add({
      app + "_object_chunk_put",
      "Put " + app + " chunk",
      "Stores chunk `position` (16384 bytes, the last one shorter) of an upload; its digest is checked.",
      params_schema({{"upload", upload_schema()},
                     {"position", integer_schema("chunk index from 0", 0, max_position)},
                     {"digest", digest_schema("digest of this chunk")},
                     {"data_base64", json{{"type", "string"},
                                          {"description", "chunk bytes, standard Base64 with padding"},
                                          {"maxLength", max_chunk_base64}}}},
                    {"upload", "position", "digest", "data_base64"}),
      true,
      [&store, app](const tool_call& call) {
        const auto& p = call.arguments["params"];
        // get_ref reads the text in place, which spares a copy of up to max_chunk_base64
        // characters.
        auto data = base64_decode(p["data_base64"].get_ref<const std::string&>());
        if (!data) return tool_result::failure("params.data_base64: not valid standard Base64");
        auto stored = store.put_chunk(app, p["upload"].get<std::string>(), p["position"].get<std::int64_t>(),
                                      p["digest"].get<std::string>(), *data);
        return stored.ok() ? tool_result::success(stored.value()) : tool_result::failure(stored.error());
      },
  });
  registry.add({
      app + "_object_finish",
      "Finish " + app + " upload",
      "Checks size and whole digest, stores the object and answers its receipt; manifest_digest is its id.",
      params_schema({{"upload", upload_schema()}}, {"upload"}),
      true,
      [&store, &faults, app](const tool_call& call) {
        auto info = store.finish(app, call.arguments["params"]["upload"].get<std::string>());
        // A failed finish returns before the fault board is asked, so it takes no armed receipt
        // fault.
        if (!info.ok()) return tool_result::failure(info.error());
        return apply_receipt_fault(info.value(), faults.take_receipt_mismatch(call.path, call.name));
      },
  });
  registry.add({
      app + "_object_reference",
      "Reference " + app + " object",
      "Answers the length and digest of a stored object.",
      params_schema({{"object", digest_schema("the object's manifest_digest")}}, {"object"}),
      false,
      [&store, &faults, app](const tool_call& call) {
        auto info = store.reference(app, call.arguments["params"]["object"].get<std::string>());
        if (!info.ok()) return tool_result::failure(info.error());
        json reference = info.value().to_json();
        if (faults.take_reference_mismatch(call.path, call.name))
          reference["digest"] = flip_last_hex_digit(info.value().digest);
        return tool_result::success(std::move(reference));
      },
  });
  registry.add({
      app + "_object_chunk_get",
      "Get " + app + " chunk",
      "Answers chunk `position` of a stored object as Base64 with its digest.",
      params_schema({{"object", digest_schema("the object's manifest_digest")},
                     {"position", integer_schema("chunk index from 0", 0, max_position)}},
                    {"object", "position"}),
      false,
      [&store, &faults, app](const tool_call& call) {
        const auto& p = call.arguments["params"];
        auto object = p["object"].get<std::string>();
        auto position = p["position"].get<std::int64_t>();
        // The true bytes are read first; a chunk that cannot be read is answered as a failure
        // without asking for faults.
        auto data = store.read_chunk(app, object, position);
        if (!data.ok()) return tool_result::failure(data.error());
        auto info = store.reference(app, object);
        // With a chunk count of 3, position 2 is the last. If the reference lookup fails, the
        // chunk counts as not last.
        bool last = info.ok() && position + 1 == static_cast<std::int64_t>(info.value().chunk_count());
        auto effects = faults.take_chunk_effects(call.path, call.name, position, last);

        std::string bytes = std::move(data.value());
        // The digest is taken before the data is altered, so corrupt_data on its own yields bytes
        // that do not match their digest.
        std::string digest = sha256_digest(bytes);
        // XOR with a non-zero mask is certain to change the middle byte. An empty chunk has no
        // byte to change, so the next line adds one instead.
        if (effects.corrupt_data && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x5a;
        if (effects.corrupt_data && bytes.empty()) bytes.push_back('\x5a');
        if (effects.extra_bytes > 0) {
          bytes.append(static_cast<std::size_t>(effects.extra_bytes), '\x2a');
          // Hashing again makes the digest fit the longer data, which leaves the length as the
          // telltale. It also covers bytes changed by corrupt_data above, so combining the two
          // hides that mismatch.
          digest = sha256_digest(bytes);
        }
        if (effects.missing_bytes > 0) {
          // The min stops the unsigned subtraction from wrapping: asking for 300 missing bytes
          // from a chunk of 100 leaves 0.
          bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), effects.missing_bytes));
          digest = sha256_digest(bytes);
        }
        // This has to come after both recalculations, which would otherwise overwrite the wrong
        // digest with a fitting one.
        if (effects.corrupt_digest) digest = flip_last_hex_digit(digest);
        return tool_result::success(json{{"object", object},
                                         {"position", position},
                                         {"length", bytes.size()},
                                         {"digest", digest},
                                         {"data_base64", base64_encode(bytes)}});
      },
  });
  registry.add({
      app + "_list_objects",
      "List " + app + " objects",
      "Lists the objects stored in " + app + ".",
      params_schema(json::object(), {}),
      false,
      [&store, app](const tool_call&) {
        json objects = json::array();
        for (const auto& info : store.list(app)) objects.push_back(info.to_json());
        return tool_result::success(json{{"app", app}, {"objects", objects}, {"count", objects.size()}});
      },
  });
}

} // namespace

// Repeats the registration for each entry of storage_apps; the app prefix in the tool names keeps
// the sets apart.
void add_object_tools(tool_registry& registry, object_store& store, fault_board& faults) {
  for (auto app : storage_apps) add_app_tools(registry, store, faults, std::string(app));
}

} // namespace quenra::gateway
