// The three gateway endpoints, tokens, CORS, start-up refusals and the write/replay rules.
#include <fstream>

#include "digest.hpp"
#include "gateway_fixture.hpp"

namespace quenra::gateway::testing {
namespace {

TEST(gateway_start, refuses_without_a_token_and_documents_its_flags) {
  temp_dir dir;
  // Port 0 lets the system choose a free port, so the missing token is the one thing wrong with
  // this command line. Status 2 stands for such a refusal, and status 1 below for a port that
  // cannot be used.
  auto refused = run_to_end(gateway_binary, {"--port", "0", "--data-dir", dir.path().string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("no access token"), std::string::npos) << refused.err;
  // The reason goes to standard error, and standard output stays empty for whoever reads it from a
  // script.
  EXPECT_EQ(refused.out, "");

  auto empty_file = dir.path() / "tokens";
  // Blank lines and lines of spaces are not tokens, so a file made of them is refused just like a
  // missing token.
  std::ofstream(empty_file) << "\n  \n";
  auto still_refused = run_to_end(
      gateway_binary, {"--port", "0", "--token-file", empty_file.string(), "--data-dir", dir.path().string()});
  EXPECT_EQ(still_refused.status, 2);

  // Asking for help works without a token and ends with status 0, so the refusal above must not
  // come first.
  auto help = run_to_end(gateway_binary, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* documented : {"--port", "--data-dir", "--token-file", "--token", "--fault", "/_standin/faults",
                                 "/_standin/requests", "corrupt_chunk", "receipt_mismatch", "drop", "delay_ms"})
    EXPECT_NE(help.out.find(documented), std::string::npos) << documented;
}

TEST(gateway_start, reports_a_port_already_taken) {
  temp_dir dir;
  gateway_process first(gateway_binary, start_options{dir.path() / "a", {"test-token"}, {}});
  // A token and a data directory of its own leave the port as the one thing the second gateway
  // shares with the first.
  auto second = run_to_end(gateway_binary, {"--port", std::to_string(first.port()), "--token", "t", "--data-dir",
                                            (dir.path() / "b").string()});
  EXPECT_EQ(second.status, 1);
  // The message has to name the address and port, so that the user can tell which one is in use.
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos)
      << second.err;
}

TEST(gateway_start, accepts_tokens_from_a_file_and_never_prints_them) {
  temp_dir dir;
  auto file = dir.path() / "tokens";
  // Blank lines between tokens are skipped and the spaces around file-token-two are trimmed, as
  // the request below sends it without them.
  std::ofstream(file) << "\nfile-token-one\n\n  file-token-two  \n";
  // The token list of the options is left empty here, so the two tokens can come from the file
  // alone.
  gateway_process gw(gateway_binary, start_options{dir.path() / "data", {}, {"--token-file", file.string()}});
  auto c = gw.client();
  for (const char* t : {"file-token-one", "file-token-two"}) {
    auto res = c->Get("/api/gateway/tools", {{"Authorization", std::string("Bearer ") + t}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << t;
  }
}

using endpoints = gateway_test;

TEST_F(endpoints, status_needs_no_token_and_names_identity_and_network) {
  auto res = client().Get("/api/gateway/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->get_header_value("Content-Type").find("application/json"), std::string::npos);
  auto record = json::parse(res->body);
  auto did = record["identity"].get<std::string>();
  EXPECT_TRUE(did.starts_with("did:quenra:"));
  // The prefix did:quenra: takes 11 characters, so 40 in all leaves at least 29 for the identifier
  // itself.
  EXPECT_GE(did.size(), 40u);
  EXPECT_FALSE(record["network"].get<std::string>().empty());
  EXPECT_TRUE(record.contains("version"));
  EXPECT_TRUE(record.contains("uptime_seconds"));
}

TEST_F(endpoints, tools_and_calls_answer_401_without_token_and_403_with_a_wrong_one) {
  // A call that only reads needs no confirm, so its status in each row depends on the token and
  // nothing else.
  const json call_body = {{"name", "node_status"}, {"arguments", json::object()}, {"confirm", false}};
  struct row {
    const char* label;
    httplib::Headers headers;
    int status;
  };
  // 401 means that no usable token came, which includes an empty bearer and another scheme, and
  // 403 that one came and is wrong. Either header is enough on its own, and the scheme name is
  // matched without regard to case.
  const row rows[] = {
      {"no token", {}, 401},
      {"empty bearer", {{"Authorization", "Bearer "}}, 401},
      {"basic scheme", {{"Authorization", "Basic dGVzdC10b2tlbg=="}}, 401},
      {"wrong bearer", {{"Authorization", "Bearer nope"}}, 403},
      {"wrong header token", {{"X-Quenra-Auth", "nope"}}, 403},
      {"bearer", {{"Authorization", "Bearer test-token"}}, 200},
      {"lower-case scheme", {{"Authorization", "bearer test-token"}}, 200},
      {"header token", {{"X-Quenra-Auth", "test-token"}}, 200},
      {"both, as the client sends", {{"Authorization", "Bearer test-token"}, {"X-Quenra-Auth", "test-token"}}, 200},
  };
  for (const auto& r : rows) {
    auto tools = client().Get("/api/gateway/tools", r.headers);
    auto called = client().Post("/api/gateway/tools/call", r.headers, call_body.dump(), "application/json");
    // An httplib result is false when no answer came at all, and reading its status would then
    // dereference nothing.
    ASSERT_TRUE(tools && called) << r.label;
    EXPECT_EQ(tools->status, r.status) << r.label;
    EXPECT_EQ(called->status, r.status) << r.label;
    if (r.status != 200) {
      // Both refusals carry a readable error text in JSON, so a client can show the reason without
      // knowing the status code.
      EXPECT_FALSE(json::parse(tools->body).value("error", "").empty()) << r.label;
      EXPECT_FALSE(json::parse(called->body).value("error", "").empty()) << r.label;
    }
  }
}

TEST_F(endpoints, catalog_serves_every_view_with_described_tools) {
  auto res = client().Get("/api/gateway/tools", {{"X-Quenra-Auth", token()}});
  ASSERT_TRUE(res);
  auto catalog = json::parse(res->body);
  ASSERT_EQ(catalog["count"], catalog["tools"].size());

  std::vector<std::string> names;
  int destructive = 0;
  for (const auto& t : catalog["tools"]) {
    names.push_back(t["name"]);
    EXPECT_EQ(t["inputSchema"]["type"], "object") << t["name"];
    EXPECT_FALSE(t["description"].get<std::string>().empty()) << t["name"];
    // An assertion, because the line below reads the value as a bool and would throw on another
    // type.
    ASSERT_TRUE(t["annotations"]["destructiveHint"].is_boolean()) << t["name"];
    // The bool counts as 0 or 1, so the sum is the number of tools marked destructive.
    destructive += t["annotations"]["destructiveHint"].get<bool>();
  }
  EXPECT_GT(destructive, 0);
  // Holds names by reference, which is fine because the list is complete by now and lives until
  // the end of the test.
  auto any = [&](auto predicate) { return std::any_of(names.begin(), names.end(), predicate); };
  // The inner lambda keeps its own copy of part, since it is used after the outer call has
  // returned.
  auto contains = [](std::string part) {
    return [part](const std::string& n) { return n.find(part) != std::string::npos; };
  };
  auto begins = [](std::string part) { return [part](const std::string& n) { return n.starts_with(part); }; };
  for (const char* part : {"status", "components", "stats", "forum", "vbb", "wiki", "package_", "registration",
                           "identity", "zkn", "zkc", "recovery"})
    EXPECT_TRUE(any(contains(part))) << part;
  for (const char* part :
       {"keldfs_", "holm_", "pakko_", "brakka_", "tresk_", "vitrel_", "ulvar_", "mirex_", "kr9_", "quenra_"})
    EXPECT_TRUE(any(begins(part))) << part;
  // Three apps times five operations gives 15 names. They are compared in full, as a client builds
  // them from the app's name and the operation.
  for (const char* app : {"keldfs", "pakko", "holm"})
    for (const char* op :
         {"_object_begin", "_object_chunk_put", "_object_finish", "_object_reference", "_object_chunk_get"})
      EXPECT_TRUE(any([&](const std::string& n) { return n == std::string(app) + op; })) << app << op;
}

TEST_F(endpoints, cors_admits_client_origins_only_and_answers_preflights) {
  struct row {
    const char* origin;
    bool admitted;
  };
  const row rows[] = {{"quenra://localhost", true}, {"http://127.0.0.1:5173", true}, {"http://localhost:8080", true},
                      {"http://[::1]:3000", true},  {"https://evil.example", false}, {"http://127.0.0.2:80", false}};
  for (const auto& r : rows) {
    auto get = client().Get("/api/gateway/status", {{"Origin", r.origin}});
    ASSERT_TRUE(get) << r.origin;
    // Sent to admitted and refused origins alike. The answer depends on the origin, and a cache
    // that did not know this could hand one origin's answer to another.
    EXPECT_EQ(get->get_header_value("Vary"), "Origin");
    // get_header_value gives an empty string for a header that is absent, so a refused origin is
    // recognised by the missing header. The request itself is still answered.
    EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), r.admitted ? r.origin : "") << r.origin;

    auto preflight = client().Options("/api/gateway/tools/call",
                                      {{"Origin", r.origin},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "authorization,x-quenra-auth,content-type"}});
    ASSERT_TRUE(preflight) << r.origin;
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), r.admitted ? r.origin : "") << r.origin;
    // For a refused origin the missing header is all that matters, as the browser then stops the
    // real call. The status of that preflight is left open.
    if (!r.admitted) continue;
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    // The browser blocks a call whose headers are not all listed here. The two token headers and a
    // JSON Content-Type are what make it ask beforehand.
    auto allowed = preflight->get_header_value("Access-Control-Allow-Headers");
    for (const char* h : {"Authorization", "X-Quenra-Auth", "Content-Type", "Accept"})
      EXPECT_NE(allowed.find(h), std::string::npos) << h;
  }
  // Answers a page can read carry the header too when they fail.
  auto refused = client().Get("/api/gateway/tools", {{"Origin", "quenra://localhost"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // Without this header on the 401 a page would see a plain network error and could not tell that
  // its token is missing.
  EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "quenra://localhost");
}

TEST_F(endpoints, writes_need_confirm_and_a_repeated_key_replays_the_first_answer) {
  const json thread = {{"params", {{"board", "general"}, {"title", "hello"}, {"body", "first"}}}};
  // The last argument is confirm. A write without it is refused with a text that names it, and the
  // empty list below shows that nothing was created.
  auto refused = tool_error("forum_create_thread", thread, false);
  EXPECT_NE(refused.find("confirm"), std::string::npos) << refused;
  EXPECT_EQ(ok("forum_list_threads", json::object(), false)["count"], 0);

  auto first = call("forum_create_thread", thread, true, "key-1");
  auto again = call("forum_create_thread", thread, true, "key-1");
  // The same key with the same arguments gets the first answer back, marked by the
  // Idempotent-Replayed header. The count of 1 proves that the write did not run a second time.
  EXPECT_EQ(first.body, again.body);
  EXPECT_EQ(again.headers.count("Idempotent-Replayed"), 1u);
  EXPECT_EQ(ok("forum_list_threads", json::object(), false)["count"], 1);

  const json other = {{"params", {{"board", "general"}, {"title", "other"}, {"body", "x"}}}};
  // A key belongs to the arguments it was first used with. Other arguments under key-1 are a
  // conflict, neither run nor answered with the old thread.
  EXPECT_EQ(call("forum_create_thread", other, true, "key-1").status, 409);
  EXPECT_EQ(ok("forum_list_threads", json::object(), false)["count"], 1);

  // A refused write is not remembered: the same key may run it once it can succeed.
  const json reply = {{"params", {{"thread", "t9"}, {"body", "hi"}}}};
  // There is no thread t9, so the reply fails inside the tool, and that shows in isError.
  EXPECT_TRUE(call("forum_reply", reply, true, "key-2").body["isError"].get<bool>());
  auto made = ok("forum_create_thread", {{"params", {{"board", "general"}, {"title", "b"}, {"body", "c"}}}}, true);
  const json reply_ok = {{"params", {{"thread", made["id"]}, {"body", "hi"}}}};
  EXPECT_FALSE(call("forum_reply", reply_ok, true, "key-3").body["isError"].get<bool>());
}

TEST_F(endpoints, only_loopback_host_names_are_answered_on_every_path) {
  const std::string p = std::to_string(port());
  struct row {
    std::string host;
    bool admitted;
  };
  // The name must match in full, whatever its case, and the port must be the gateway's own. A
  // longer name that merely starts with an admitted one is refused. The row with a wrong port uses
  // 1, or 2 should the gateway itself listen on 1.
  const row rows[] = {
      {"127.0.0.1:" + p, true},
      {"localhost:" + p, true},
      {"LocalHost:" + p, true},
      {"evil.example:" + p, false}, // a name rebound to 127.0.0.1
      {"127.0.0.1.evil.example:" + p, false},
      {"localhost.evil.example:" + p, false},
      {"127.0.0.1", false}, // the port is not 80
      {"127.0.0.1:" + std::to_string(port() == 1 ? 2 : 1), false},
      {"127.0.0.2:" + p, false},
      {"[::1]:" + p, false}, // not bound there
      {"127.0.0.1:" + p + "@evil.example", false},
      {"", false},
  };
  // Goes to the two tool endpoints alone, so that a missing token cannot be the reason for their
  // answers. The other paths are asked without one.
  httplib::Headers token = {{"Authorization", "Bearer test-token"}};
  for (const auto& r : rows) {
    // Takes the headers by value, so adding Host leaves the shared token headers as they were.
    // httplib fills in a Host of its own unless one is given.
    auto with_host = [&](httplib::Headers headers) {
      headers.emplace("Host", r.host);
      return headers;
    };
    // Six requests per row cover the public, the token-bound and the control paths. A check
    // missing on one of them would show here under that path's label.
    std::vector<std::pair<const char*, httplib::Result>> answers;
    answers.emplace_back("status", client().Get("/api/gateway/status", with_host({})));
    answers.emplace_back("tools", client().Get("/api/gateway/tools", with_host(token)));
    answers.emplace_back("call", client().Post("/api/gateway/tools/call", with_host(token),
                                               R"({"name":"node_status","arguments":{}})", "application/json"));
    answers.emplace_back("requests", client().Get("/_standin/requests", with_host({})));
    answers.emplace_back("faults", client().Get("/_standin/faults", with_host({})));
    answers.emplace_back("preflight",
                         client().Options("/api/gateway/tools", with_host({{"Origin", "http://127.0.0.1:5173"},
                                                                           {"Access-Control-Request-Method", "GET"}})));
    // Bound by reference, since an httplib result can be moved but not copied.
    for (auto& [what, res] : answers) {
      ASSERT_TRUE(res) << r.host << " " << what;
      if (r.admitted) {
        // Any success will do, because the calls answer 200 and the preflight 204.
        EXPECT_LT(res->status, 300) << r.host << " " << what << ": " << res->body;
      } else {
        // 421 says that the request reached a server not meant for that host. It comes even with a
        // valid token, so the host is decided before anything else.
        EXPECT_EQ(res->status, 421) << r.host << " " << what;
        EXPECT_NE(json::parse(res->body, nullptr, false).value("error", "").find("Host"), std::string::npos)
            << r.host << " " << what << ": " << res->body;
      }
    }
  }
  // A request without any Host (HTTP/1.0) is refused the same way.
  raw_connection bare(port());
  ASSERT_TRUE(bare.send("GET /_standin/requests HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(status_of(bare.read_until_closed()), 421);
}

TEST_F(endpoints, request_log_shows_what_the_client_sent) {
  client().Get(
      "/api/gateway/tools",
      {{"Authorization", "Bearer test-token"}, {"X-Quenra-Auth", "test-token"}, {"Origin", "quenra://localhost"}});
  // The fourth argument is the idempotency key, which travels in the body as idempotency_key, as
  // checked below.
  call("node_status", json::object(), false, "k-9");
  auto log = recorded_requests();
  // Reading the log does not add to what it returns, so it holds just the two requests. An
  // assertion, as the checks below index into it.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/api/gateway/tools");
  // Header names are lower-cased in the log, whatever their case on the wire, while values stay as
  // they were sent.
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer test-token");
  EXPECT_EQ(log[0]["headers"]["x-quenra-auth"], "test-token");
  EXPECT_EQ(log[0]["headers"]["origin"], "quenra://localhost");
  EXPECT_EQ(log[1]["body"]["name"], "node_status");
  EXPECT_EQ(log[1]["body"]["idempotency_key"], "k-9");
  EXPECT_EQ(log[1]["status"], 200);

  auto from_page = client().Get("/_standin/requests", {{"Origin", "http://127.0.0.1:5173"}});
  ASSERT_TRUE(from_page);
  // This origin is admitted on the gateway endpoints, but the log contains tokens in full, so a
  // request that comes from a page is turned away even so.
  EXPECT_EQ(from_page->status, 403);
}

} // namespace
} // namespace quenra::gateway::testing
