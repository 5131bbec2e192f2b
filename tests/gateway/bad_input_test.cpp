// Bad requests answer a clear error and leave stored state and open uploads as they were.
#include "digest.hpp"
#include "gateway_fixture.hpp"
#include "object_store.hpp"

namespace quenra::gateway::testing {
namespace {

using bad_input = gateway_test;

// Each row breaks one thing in the call body and names the status and a piece of the error text it
// must bring. A wrong method and an unknown path follow, which need no body.
TEST_F(bad_input, malformed_requests_get_a_4xx_json_error) {
  // Sent with every request here, so that the refusals come from the body, method or path and not
  // from a missing token.
  httplib::Headers auth = {{"Authorization", "Bearer test-token"}};
  struct row {
    const char* label;
    std::string body;
    int status;
    const char* says;
  };
  // Only the unknown tool gets a 404, since its body is well formed and just the name finds
  // nothing. The last row is valid JSON too: its 1,100,000 characters of padding pass 1 MiB
  // (1,048,576 bytes), so only its size can be refused.
  const row rows[] = {
      {"not JSON", "{\"name\": ", 400, "not valid JSON"},
      {"empty body", "", 400, "not valid JSON"},
      {"array body", "[1,2]", 400, "JSON object"},
      {"no name", R"({"arguments":{}})", 400, "name"},
      {"name not text", R"({"name":7})", 400, "name"},
      {"arguments not object", R"({"name":"node_status","arguments":[1]})", 400, "arguments"},
      {"confirm not boolean", R"({"name":"node_status","confirm":"yes"})", 400, "confirm"},
      {"key not text", R"({"name":"node_status","idempotency_key":5})", 400, "idempotency_key"},
      {"unknown tool", R"({"name":"no_such_tool","arguments":{}})", 404, "unknown tool: no_such_tool"},
      {"over 1 MiB", R"({"name":"node_status","pad":")" + std::string(1100000, 'x') + "\"}", 413, "limit"},
  };
  for (const auto& r : rows) {
    auto res = client().Post("/api/gateway/tools/call", auth, r.body, "application/json");
    // Without a response there is nothing to read a status from, so the test stops here and names
    // the row.
    ASSERT_TRUE(res) << r.label;
    EXPECT_EQ(res->status, r.status) << r.label;
    // With exceptions turned off, an answer that is not JSON parses to a discarded value, and the
    // check below reports it with its row's label instead of a throw.
    auto body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r.label << ": " << res->body;
    EXPECT_NE(body.value("error", "").find(r.says), std::string::npos) << r.label << ": " << res->body;
  }
  // The path exists but is meant for POST, so the answer is 405, where a path that does not exist
  // gives 404.
  auto wrong_method = client().Get("/api/gateway/tools/call", auth);
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  auto unknown_path = client().Get("/api/gateway/nothing", auth);
  ASSERT_TRUE(unknown_path);
  EXPECT_EQ(unknown_path->status, 404);
  // Even an unknown path must answer in JSON with an error text; a body that does not parse throws
  // and fails the test.
  EXPECT_FALSE(json::parse(unknown_path->body).value("error", "").empty());
}

// Tries both sides of the limit, with arrays and with objects, on the tool call and on the fault
// definition. A body nested far deeper must bring an ordinary 400 and leave the server answering.
TEST_F(bad_input, nesting_past_64_levels_is_refused_on_every_request_that_takes_a_body) {
  // arrays(2) gives [[]], so the argument is the depth itself.
  auto arrays = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // objects(2) gives {"a":{"a":1}}; the number in the middle adds no level.
  auto objects = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
  };
  // A write with a key, whose answer is remembered: the nested value sits beside params.
  auto write_with = [](const std::string& nested) {
    // The nested text's length goes into the key, which makes it differ from row to row: 124 for
    // 62 arrays, 126 for 63 arrays, 379 for 63 objects. No row can then be given the answer
    // remembered for another.
    return R"({"name":"forum_create_thread","confirm":true,"idempotency_key":"deep-)" + std::to_string(nested.size()) +
           R"(","arguments":{"params":{"board":"general","title":"t","body":"b"},"deep":)" + nested + "}}";
  };
  httplib::Headers auth = {{"Authorization", "Bearer test-token"}};
  struct row {
    const char* label;
    std::string path;
    std::string body;
    bool refused;
  };
  // The call body and arguments are two levels, so 62 more make 64 in all.
  const row rows[] = {
      {"64 levels of arrays", "/api/gateway/tools/call", write_with(arrays(62)), false},
      {"65 levels of arrays", "/api/gateway/tools/call", write_with(arrays(63)), true},
      {"65 levels of objects", "/api/gateway/tools/call", write_with(objects(63)), true},
      {"100,000 levels in a 200 KB body", "/api/gateway/tools/call", write_with(arrays(100000)), true},
      {"deep fault definition", "/_standin/faults", arrays(100000), true},
      {"64 levels of fault definition", "/_standin/faults", "[" + arrays(63) + "]", false},
  };
  for (const auto& r : rows) {
    auto res = client().Post(r.path, auth, r.body, "application/json");
    // A server brought down by the nesting would show up here as a missing response, with the
    // connection error in the message.
    ASSERT_TRUE(res) << r.label << ": " << httplib::to_string(res.error());
    auto body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r.label << ": " << res->body.substr(0, 200);
    if (r.refused) {
      EXPECT_EQ(res->status, 400) << r.label;
      EXPECT_NE(body.value("error", "").find("64 levels"), std::string::npos) << r.label << ": " << res->body;
    } else {
      // Only the depth error is ruled out, as a body of allowed depth may still be answered with
      // some other error.
      EXPECT_EQ(body.value("error", "").find("64 levels"), std::string::npos) << r.label << ": " << res->body;
    }
  }
  // Still alive, the accepted write was stored once, and the request log can show every call.
  EXPECT_EQ(ok("forum_list_threads", json::object(), false)["count"], 1);
  // Four rows go to the tool call path and listing the threads is the fifth; the two fault
  // definitions are not among the calls counted.
  EXPECT_EQ(recorded_requests().size(), 5u);
}

// Runs a table of refused calls beside one stored object and one open upload, then finishes the
// upload and reads both back to show that no refusal changed them.
TEST_F(bad_input, wrong_chunks_and_ids_are_tool_errors_and_lose_nothing) {
  auto kept = upload("keldfs", pattern_bytes(1000, 1));
  // Two full chunks and one of 100 bytes, so the valid positions are 0, 1 and 2.
  auto bytes = pattern_bytes(2 * chunk_size + 100, 2);
  auto id = new_upload_id();
  ok("keldfs_object_begin", {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}}}});
  // substr stops at the end of the bytes, so chunk(2) is the 100 bytes left over. The views point
  // into bytes, which has to outlive them.
  auto chunk = [&](std::size_t pos) { return std::string_view(bytes).substr(pos * chunk_size, chunk_size); };
  // Position, data and digest are passed separately, so that a row can pair a chunk with the wrong
  // place or with another chunk's digest.
  auto put = [&](json position, std::string_view data, std::string digest) {
    return json{
        {"params", {{"upload", id}, {"position", position}, {"digest", digest}, {"data_base64", base64_encode(data)}}}};
  };
  auto good = [&](std::size_t pos) { return put(pos, chunk(pos), sha256_digest(chunk(pos))); };
  // A well-formed digest that nothing was stored under, so these rows get past the format check
  // and fail in the lookup.
  const std::string missing_object = sha256_digest("never stored");

  struct row {
    const char* label;
    std::string tool;
    json arguments;
    const char* says;
  };
  auto short_first = chunk(0).substr(0, 100);
  // This and the next two start from a valid first chunk and spoil one field, so the error can
  // only be about that field. The text has a valid Base64 length of four and only its characters
  // are wrong.
  json bad_base64 = good(0);
  bad_base64["params"]["data_base64"] = "@@@@";
  json position_text = good(0);
  position_text["params"]["position"] = "0";
  json no_digest = good(0);
  no_digest["params"].erase("digest");
  // The upload has no chunk yet, which several rows rely on: position 1 is out of order, finishing
  // is too early, and position 0 is still the one expected. Position 3 lies past the end because
  // three chunks fill the upload. The kept object's 1000 bytes fit in one chunk, so position 1 is
  // already past its end.
  const row rows[] = {
      {"missing params", "keldfs_object_chunk_put", json::object(), "params: missing"},
      {"missing digest", "keldfs_object_chunk_put", no_digest, "params.digest: missing"},
      {"position as text", "keldfs_object_chunk_put", position_text, "params.position: expected integer"},
      {"out of order", "keldfs_object_chunk_put", good(1), "out of order"},
      {"past the end", "keldfs_object_chunk_put", put(3, chunk(2), sha256_digest(chunk(2))), "past the end"},
      {"short first chunk", "keldfs_object_chunk_put", put(0, short_first, sha256_digest(short_first)),
       "expected 16384"},
      {"digest of other bytes", "keldfs_object_chunk_put", put(0, chunk(0), sha256_digest(chunk(1))), "digest"},
      {"not Base64", "keldfs_object_chunk_put", bad_base64, "Base64"},
      {"unknown upload", "keldfs_object_finish", {{"params", {{"upload", new_upload_id()}}}}, "unknown upload"},
      {"upload of another app", "holm_object_finish", {{"params", {{"upload", id}}}}, "unknown upload"},
      {"finish too early", "keldfs_object_finish", {{"params", {{"upload", id}}}}, "incomplete"},
      {"begin twice",
       "keldfs_object_begin",
       {{"params", {{"upload", id}, {"size", 1}, {"digest", sha256_digest("x")}}}},
       "already begun"},
      {"upload not a UUID",
       "keldfs_object_begin",
       {{"params", {{"upload", "../../etc"}, {"size", 1}, {"digest", sha256_digest("x")}}}},
       "params.upload"},
      {"digest in capitals",
       "keldfs_object_begin",
       {{"params", {{"upload", new_upload_id()}, {"size", 1}, {"digest", "sha256:ABC"}}}},
       "params.digest"},
      {"unknown object", "keldfs_object_reference", {{"params", {{"object", missing_object}}}}, "no object"},
      {"object id not a digest", "keldfs_object_reference", {{"params", {{"object", "../x"}}}}, "params.object"},
      {"chunk of unknown object",
       "keldfs_object_chunk_get",
       {{"params", {{"object", missing_object}, {"position", 0}}}},
       "no object"},
      {"chunk past the end",
       "keldfs_object_chunk_get",
       {{"params", {{"object", kept["manifest_digest"]}, {"position", 1}}}},
       "past the end"},
      {"negative position",
       "keldfs_object_chunk_get",
       {{"params", {{"object", kept["manifest_digest"]}, {"position", -1}}}},
       "at least 0"},
  };
  // All rows share the one open upload, so a row that was wrongly accepted would also upset the
  // chunks sent after the loop.
  for (const auto& r : rows) {
    auto text = tool_error(r.tool, r.arguments);
    EXPECT_NE(text.find(r.says), std::string::npos) << r.label << ": " << text;
  }

  // The upload is still open at position 0 and the stored object is untouched.
  for (std::size_t pos = 0; pos < 3; ++pos) ok("keldfs_object_chunk_put", good(pos));
  auto receipt = ok("keldfs_object_finish", {{"params", {{"upload", id}}}});
  // The receipt carries two digests: this one is of the content, while manifest_digest is the id
  // by which the object is fetched.
  EXPECT_EQ(receipt["digest"], sha256_digest(bytes));
  EXPECT_EQ(download("keldfs", receipt["manifest_digest"]).bytes, bytes);
  // The pattern is made again from the same length and seed, as the first upload's bytes were not
  // kept in a variable.
  EXPECT_EQ(download("keldfs", kept["manifest_digest"]).bytes, pattern_bytes(1000, 1));
}

// The chunk is sent with its own correct digest and is accepted; only the digest given at begin is
// wrong, so the mismatch can show no earlier than at finish.
TEST_F(bad_input, a_whole_object_that_differs_from_its_begin_digest_is_refused) {
  auto bytes = pattern_bytes(100, 3);
  auto id = new_upload_id();
  // The size is right, so the refusal cannot come from the length.
  ok("holm_object_begin", {{"params", {{"upload", id}, {"size", 100}, {"digest", sha256_digest("other bytes")}}}});
  ok("holm_object_chunk_put",
     {{"params",
       {{"upload", id}, {"position", 0}, {"digest", sha256_digest(bytes)}, {"data_base64", base64_encode(bytes)}}}});
  auto text = tool_error("holm_object_finish", {{"params", {{"upload", id}}}});
  EXPECT_NE(text.find("do not match"), std::string::npos) << text;
  // The refused finish must leave no object behind in the listing.
  EXPECT_EQ(ok("holm_list_objects", json::object(), false)["count"], 0);
}

} // namespace
} // namespace quenra::gateway::testing
