// Each fault switch changes the answers exactly as documented, and only where it is scoped.
#include <chrono>

#include "digest.hpp"
#include "gateway_fixture.hpp"
#include "object_store.hpp"

namespace quenra::gateway::testing {
namespace {

using faults = gateway_test;

TEST_F(faults, chosen_statuses_replace_the_answer_where_scoped) {
  struct row {
    const char* label;
    json fault;
    int status;
    std::string body;         // exact body expected
    const char* content_type; // expected prefix
  };
  // A fault with a body sends it unchanged, as text/plain unless a content type is given. Without
  // a body the answer is JSON, holding the error text if there is one and an empty object if not.
  // The rows without a match apply to the status path too.
  const row rows[] = {
      {"500 with error",
       {{"status", 500}, {"error", "boom"}, {"match", "status"}},
       500,
       R"({"error":"boom"})",
       "application/json"},
      {"500 without error", {{"status", 500}, {"match", "status"}}, 500, "{}", "application/json"},
      {"401 with error", {{"status", 401}, {"error", "expired"}}, 401, R"({"error":"expired"})", "application/json"},
      {"403 without error", {{"status", 403}}, 403, "{}", "application/json"},
      {"non-JSON body",
       {{"status", 502}, {"body", "<html>bad gateway</html>"}, {"content_type", "text/html"}},
       502,
       "<html>bad gateway</html>",
       "text/html"},
      {"200 that is not JSON", {{"status", 200}, {"body", "plain words"}}, 200, "plain words", "text/plain"},
  };
  for (const auto& r : rows) {
    // Setting faults replaces those of the row before. If they added up, the first row's 500 would
    // go on answering in later rows.
    set_faults(r.fault);
    auto res = client().Get("/api/gateway/status", {{"Origin", "quenra://localhost"}});
    ASSERT_TRUE(res) << r.label;
    EXPECT_EQ(res->status, r.status) << r.label;
    EXPECT_EQ(res->body, r.body) << r.label;
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with(r.content_type)) << r.label;
    // A page must be able to read the faulted answer.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "quenra://localhost") << r.label;
  }

  // The match is looked for in the path, so status answers as usual while the call fails.
  set_faults({{"status", 500}, {"error", "boom"}, {"match", "tools/call"}});
  EXPECT_EQ(client().Get("/api/gateway/status")->status, 200);
  auto faulted = call("node_status", json::object(), false);
  EXPECT_EQ(faulted.status, 500);
  EXPECT_EQ(faulted.body["error"], "boom");

  set_faults({{"status", 403}, {"tool", "keldfs_object_finish"}, {"times", 1}});
  // A call to another tool neither meets the fault nor uses up its single answer, which the 403
  // below still finds.
  EXPECT_EQ(call("node_status", json::object(), false).status, 200);
  auto id = new_upload_id();
  // An empty object needs no chunk, so the upload can go straight from begin to finish.
  ok("keldfs_object_begin", {{"params", {{"upload", id}, {"size", 0}, {"digest", sha256_digest("")}}}});
  EXPECT_EQ(call("keldfs_object_finish", {{"params", {{"upload", id}}}}).status, 403);
  // Used up after one answer; the refused call did not run, so the upload can still finish.
  ok("keldfs_object_finish", {{"params", {{"upload", id}}}});
}

TEST_F(faults, delay_holds_the_answer_back) {
  set_faults({{"delay_ms", 400}, {"match", "status"}});
  // Taken before the request goes out, so the wait measured includes the whole delay. The steady
  // clock cannot be set back in between. There is no upper bound, as a busy machine may take
  // longer.
  auto t0 = std::chrono::steady_clock::now();
  auto res = client().Get("/api/gateway/status");
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_GE(waited, std::chrono::milliseconds(400));
}

TEST_F(faults, drop_closes_the_connection_without_an_answer) {
  set_faults({{"drop", "status"}});
  // Uses a connection of its own, because the gateway will close it and the fixture's client
  // should stay usable.
  auto fresh = m_gateway->client();
  auto res = fresh->Get("/api/gateway/status");
  // No status and no body arrive at all, so httplib reports an error where an answer would be.
  EXPECT_FALSE(res);
  auto log = recorded_requests();
  ASSERT_FALSE(log.empty());
  // The dropped request is still logged, with a flag, so a test can tell a lost answer from a
  // request that never arrived.
  EXPECT_TRUE(log.back()["dropped"].get<bool>());
  // Other paths are untouched.
  auto tools = m_gateway->client()->Get("/api/gateway/tools", {{"X-Quenra-Auth", token()}});
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->status, 200);
}

TEST_F(faults, chunk_faults_break_exactly_the_integrity_check_they_aim_at) {
  // Three chunks: two full ones and a last one of 500 bytes, so faults can hit a middle chunk as
  // well as the end.
  auto bytes = pattern_bytes(2 * chunk_size + 500, 9);
  auto object = upload("keldfs", bytes)["manifest_digest"].get<std::string>();
  // Dereferences the decoded value without a check, so it relies on the gateway sending valid
  // base64 under every fault used here.
  auto data_of = [](const json& chunk) { return *base64_decode(chunk["data_base64"].get<std::string>()); };

  // Chunk 1 comes with changed data but with the digest of the true data, so a client that checks
  // the chunk notices. Chunk 0 stays intact.
  set_faults({{"corrupt_chunk", 1}});
  auto corrupt = download("keldfs", object);
  EXPECT_EQ(sha256_digest(data_of(corrupt.chunks[0])), corrupt.chunks[0]["digest"]);
  EXPECT_NE(sha256_digest(data_of(corrupt.chunks[1])), corrupt.chunks[1]["digest"]);
  EXPECT_EQ(corrupt.chunks[1]["digest"], sha256_digest(std::string_view(bytes).substr(chunk_size, chunk_size)));

  // The reverse case: the data of chunk 0 is right and its digest is wrong. A client sees the same
  // mismatch and cannot tell which of the two was changed.
  set_faults({{"corrupt_chunk_digest", 0}});
  auto wrong_digest = download("keldfs", object);
  EXPECT_EQ(data_of(wrong_digest.chunks[0]), bytes.substr(0, chunk_size));
  EXPECT_NE(sha256_digest(data_of(wrong_digest.chunks[0])), wrong_digest.chunks[0]["digest"]);

  // The digest of the last chunk covers what it carries, so checking chunk by chunk finds nothing.
  // The surplus of 10 bytes shows in the total length.
  set_faults({{"extra_bytes", 10}});
  auto longer = download("keldfs", object);
  EXPECT_EQ(longer.bytes.size(), bytes.size() + 10);
  EXPECT_EQ(sha256_digest(data_of(longer.chunks[2])), longer.chunks[2]["digest"]);

  // Again the last chunk agrees with its own digest. The loss is found by comparing the whole with
  // the length or digest of the reference.
  set_faults({{"missing_bytes", 100}});
  auto shorter = download("keldfs", object);
  EXPECT_EQ(shorter.bytes.size(), bytes.size() - 100);
  EXPECT_EQ(sha256_digest(data_of(shorter.chunks[2])), shorter.chunks[2]["digest"]);
  EXPECT_NE(sha256_digest(shorter.bytes), shorter.reference["digest"]);

  // Bytes and length are right and the digest of the whole is wrong, so a client has to hash the
  // complete object to notice.
  set_faults({{"reference_mismatch", true}});
  auto other_whole = download("keldfs", object);
  EXPECT_EQ(other_whole.bytes, bytes);
  EXPECT_EQ(other_whole.reference["length"], bytes.size());
  EXPECT_NE(other_whole.reference["digest"], sha256_digest(bytes));

  // An empty list clears the faults. The object now downloads as it was uploaded, so the faults
  // changed the answers and not what is stored.
  set_faults(json::array());
  EXPECT_EQ(download("keldfs", object).bytes, bytes);
}

TEST_F(faults, receipt_mismatch_reports_other_figures_for_a_stored_object) {
  auto bytes = pattern_bytes(40000, 4);
  // The value true falsifies the digest in the receipt and leaves the length right. The download
  // below shows that the object itself was stored correctly.
  set_faults({{"receipt_mismatch", true}});
  auto receipt = upload("pakko", bytes);
  EXPECT_NE(receipt["digest"], sha256_digest(bytes));
  EXPECT_EQ(receipt["length"], bytes.size());
  EXPECT_EQ(download("pakko", receipt["manifest_digest"]).bytes, bytes);

  // With the value length it is the other way round: the digest is right, and 10 bytes are
  // reported as 11.
  set_faults({{"receipt_mismatch", "length"}});
  auto by_length = upload("pakko", pattern_bytes(10, 5));
  EXPECT_EQ(by_length["digest"], sha256_digest(pattern_bytes(10, 5)));
  EXPECT_EQ(by_length["length"], 11);
}

TEST_F(faults, can_be_armed_from_the_command_line) {
  // The client goes first, as it is connected to the gateway that is stopped next. start then
  // brings up a new one with the fault armed before its first request.
  m_client.reset();
  m_gateway.reset();
  start({"--fault", R"({"status": 503, "error": "starting", "match": "status", "times": 1})"});
  auto first = client().Get("/api/gateway/status");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  // The fault was good for one answer, so the second request gets through without anyone clearing
  // it.
  EXPECT_EQ(client().Get("/api/gateway/status")->status, 200);
}

// A client that failed mid-upload resumes with the same upload id and the same keys. What the
// failed call left behind decides whether its key runs again or replays: a call the gateway
// never ran must run for real, one it ran (only its answer was lost) replays its first answer.
TEST_F(faults, a_failure_at_the_nth_chunk_call_clears_and_the_resume_completes_the_upload) {
  struct row {
    const char* label;
    json fault;
    bool chunk_ran; // the faulted chunk was stored before its answer was replaced or lost
  };
  // Lets two matching calls pass and hits the third, so chunks 0 and 1 are stored and chunk 2
  // fails. Calls to other tools are not counted.
  const json scope = {{"tool", "keldfs_object_chunk_put"}, {"skip", 2}, {"times", 1}};
  // Works on a copy, so the effect added for one row does not leak into the next.
  auto with = [&](json extra) {
    json f = scope;
    f.update(extra);
    return f;
  };
  const row rows[] = {
      {"500 instead of the call", with({{"status", 500}, {"error", "node overloaded"}}), false},
      {"connection dropped instead of the call", with({{"drop", true}}), false},
      {"503 after the call ran", with({{"status", 503}, {"after_call", true}}), true},
      {"connection dropped after the call ran", with({{"drop", true}, {"after_call", true}}), true},
  };
  // Four full chunks and one of 100 bytes, so that two more follow after the failed one.
  auto bytes = pattern_bytes(4 * chunk_size + 100, 12);
  for (const auto& r : rows) {
    auto id = new_upload_id();
    ok("keldfs_object_begin", {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}}}},
       true, id + "-begin");
    // The key is made of the upload id and the position. A second put of the same position
    // therefore repeats the key with the same arguments, as a resuming client would.
    auto put = [&](std::size_t position) {
      auto chunk = std::string_view(bytes).substr(position * chunk_size, chunk_size);
      json args = {{"params",
                    {{"upload", id},
                     {"position", position},
                     {"digest", sha256_digest(chunk)},
                     {"data_base64", base64_encode(chunk)}}}};
      // A fresh connection each time: a dropped one must not spoil the next call.
      auto fresh = m_gateway->client();
      // call_tool throws when the connection closes without an answer. Catching it here gives the
      // rows with a drop and those with an error status the same way to fail.
      try {
        return call_tool(*fresh, token(), "keldfs_object_chunk_put", args, true,
                         id + "-chunk-" + std::to_string(position));
      } catch (const std::runtime_error&) {
        return call_reply{}; // no answer: status 0
      }
    };
    set_faults(r.fault);
    EXPECT_EQ(put(0).status, 200) << r.label;
    EXPECT_EQ(put(1).status, 200) << r.label;
    auto failed = put(2);
    EXPECT_NE(failed.status, 200) << r.label;
    // A fault that has given its last answer leaves the list, so the resume below meets a gateway
    // without faults.
    EXPECT_EQ(json::parse(client().Get("/_standin/faults")->body)["faults"].size(), 0u) << r.label << ": not cleared";

    // The resume repeats the unacknowledged chunk under its key.
    auto again = put(2);
    EXPECT_EQ(again.status, 200) << r.label;
    EXPECT_FALSE(again.body.value("isError", true)) << r.label << ": " << again.body.dump();
    // Where the chunk was stored before its answer was lost, the resume gets the first answer
    // replayed. Where the call was replaced, no answer was kept and the chunk is taken now.
    EXPECT_EQ(again.headers.count("Idempotent-Replayed"), r.chunk_ran ? 1u : 0u) << r.label;
    // Chunks 0 to 2 make three chunks in every row, so a chunk sent twice is not counted twice.
    EXPECT_EQ(again.body["structuredContent"]["received"], 3 * chunk_size) << r.label;
    EXPECT_EQ(put(3).status, 200) << r.label;
    EXPECT_EQ(put(4).status, 200) << r.label;
    auto receipt = ok("keldfs_object_finish", {{"params", {{"upload", id}}}}, true, id + "-finish");
    EXPECT_EQ(receipt["digest"], sha256_digest(bytes)) << r.label;
  }
}

TEST_F(faults, a_key_whose_call_failed_runs_again_and_a_key_whose_call_succeeded_replays) {
  // The arguments are the same each time and only the key can differ, so a repeated key is a true
  // repeat and not a conflict.
  auto open = [&](const std::string& key) {
    auto fresh = m_gateway->client();
    return call_tool(*fresh, token(), "tresk_open_circuit", {{"params", {{"destination", "node-a"}}}}, true, key);
  };
  // The number of open circuits shows how often the write really ran, whatever the answers said.
  auto circuits = [&] { return ok("tresk_circuits", {{"params", json::object()}}, false)["count"].get<int>(); };

  // Good for two answers, so the first two calls under k1 fail before the tool runs and the third
  // gets through.
  set_faults({{"status", 502}, {"error", "upstream gone"}, {"tool", "tresk_open_circuit"}, {"times", 2}});
  EXPECT_EQ(open("k1").status, 502);
  EXPECT_EQ(open("k1").status, 502); // a repeated key meets the fault again, not a replayed failure
  EXPECT_EQ(circuits(), 0);
  auto first = open("k1");
  ASSERT_EQ(first.status, 200);
  // The third call is the first that really ran under this key, so it is not marked as a replay,
  // and one circuit now exists.
  EXPECT_EQ(first.headers.count("Idempotent-Replayed"), 0u);
  EXPECT_EQ(circuits(), 1);

  set_faults({{"status", 500}, {"tool", "tresk_open_circuit"}, {"times", 1}});
  auto replayed = open("k1"); // the fault is consumed by the replayed key too: it came first
  EXPECT_EQ(replayed.status, 500);
  // The fault answered in place of the stored reply but did not erase it. The key still replays
  // the first answer, and the count stays at 1.
  auto after = open("k1");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.headers.count("Idempotent-Replayed"), 1u);
  EXPECT_EQ(after.body, first.body);
  EXPECT_EQ(circuits(), 1);
}

TEST_F(faults, control_api_checks_what_it_is_given) {
  // An unknown switch is refused, and the answer names it. Ignored silently, it would leave a test
  // running without the fault it believes in.
  auto typo = client().Post("/_standin/faults", R"({"corupt_chunk": 0})", "application/json");
  ASSERT_TRUE(typo);
  EXPECT_EQ(typo->status, 400);
  EXPECT_NE(typo->body.find("corupt_chunk"), std::string::npos);
  // A request with an Origin comes from a page and may not set faults, not even from a local
  // origin that the gateway endpoints admit.
  auto from_page = client().Post("/_standin/faults", {{"Origin", "http://localhost:5173"}}, R"({"status": 500})",
                                 "application/json");
  ASSERT_TRUE(from_page);
  EXPECT_EQ(from_page->status, 403);
  // Neither of the two refused requests has armed anything.
  EXPECT_EQ(json::parse(client().Get("/_standin/faults")->body)["faults"].size(), 0u);

  // Counting and ordering switches need an answer effect to count or order.
  for (const char* lone : {R"({"skip": 2, "match": "status"})", R"({"after_call": true})"}) {
    auto refused = client().Post("/_standin/faults", lone, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << lone;
  }
}

} // namespace
} // namespace quenra::gateway::testing
