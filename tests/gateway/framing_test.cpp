// Request framing over the wire: every body shape is waited for before a worker takes the
// request, and a request the gateway cannot trust is answered with its status, not dropped.
#include <atomic>
#include <thread>

#include "gateway_fixture.hpp"

namespace quenra::gateway::testing {
namespace {

using framing = gateway_test;

std::string json_error_of(const std::string& answer) {
  auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return {};
  auto parsed = json::parse(answer.substr(body + 4), nullptr, false);
  return parsed.is_object() ? parsed.value("error", "") : "";
}

TEST_F(framing, requests_rfc_9112_forbids_or_over_a_limit_get_their_status) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string post = "POST /api/gateway/tools/call HTTP/1.1\r\n" + host;
  const std::string call = R"({"name":"node_status"})";
  std::string many_fields;
  for (int i = 0; many_fields.size() < 70 * 1024; ++i) many_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  struct row {
    const char* label;
    std::string request;
    int status;
  };
  const row rows[] = {
      {"two different lengths", post + "Content-Length: 22\r\nContent-Length: 23\r\n\r\n" + call + " ", 400},
      {"a signed length", post + "Content-Length: +22\r\n\r\n" + call, 400},
      {"an unreadable length", post + "Content-Length: -1\r\n\r\n" + call, 400},
      {"a header line without a colon", post + "X-No-Colon\r\nContent-Length: 22\r\n\r\n" + call, 400},
      {"two Host headers", post + host + "Content-Length: 22\r\n\r\n" + call, 400},
      {"an oversized header section", "GET /api/gateway/status HTTP/1.1\r\n" + host + many_fields + "\r\n", 431},
      {"an oversized URL", "GET /api/gateway/status?" + std::string(10000, 'u') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"a declared body over the limit", post + "Content-Length: 1073741824\r\n\r\n", 413},
      {"a chunked body over the limit", post + "Transfer-Encoding: chunked\r\n\r\n100001\r\n", 413},
      {"a coding it does not know", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
  };
  for (const auto& r : rows) {
    raw_connection c(port());
    ASSERT_TRUE(c.send(r.request)) << r.label;
    auto answer = c.read_until_closed(30000);
    EXPECT_EQ(status_of(answer), r.status) << r.label << ": " << answer.substr(0, 200);
    EXPECT_FALSE(json_error_of(answer).empty()) << r.label << ": " << answer.substr(0, 300);
  }
  // The gateway still answers.
  auto res = client().Get("/api/gateway/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// RFC 9112 3.2.2: a target in absolute form is taken, and its authority stands in for the Host,
// so the Host check applies to it.
TEST_F(framing, absolute_form_targets_are_served_and_checked_like_the_host) {
  const std::string own = "127.0.0.1:" + std::to_string(port());
  auto request = [&](const std::string& target, const std::string& host_lines) {
    return "GET " + target + " HTTP/1.1\r\n" + host_lines + "Connection: close\r\n\r\n";
  };
  struct row {
    const char* label;
    std::string request;
    int status;
  };
  const row rows[] = {
      {"own authority", request("http://" + own + "/api/gateway/status", "Host: " + own + "\r\n"), 200},
      {"scheme and name in capitals",
       request("HTTP://LOCALHOST:" + std::to_string(port()) + "/api/gateway/status", "Host: " + own + "\r\n"), 200},
      {"own authority overrides another Host",
       request("http://" + own + "/api/gateway/status", "Host: evil.example\r\n"), 200},
      {"another authority with our Host",
       request("http://evil.example:" + std::to_string(port()) + "/api/gateway/status", "Host: " + own + "\r\n"), 421},
      {"no Host at all", request("http://" + own + "/api/gateway/status", ""), 421},
      {"a user in the authority", request("http://u@" + own + "/api/gateway/status", "Host: " + own + "\r\n"), 400},
      {"another scheme", request("ftp://" + own + "/api/gateway/status", "Host: " + own + "\r\n"), 400},
      {"no path", request("http://" + own, "Host: " + own + "\r\n"), 404},
  };
  for (const auto& r : rows) {
    raw_connection c(port());
    ASSERT_TRUE(c.send(r.request)) << r.label;
    auto answer = c.read_until_closed(30000);
    EXPECT_EQ(status_of(answer), r.status) << r.label << ": " << answer.substr(0, 300);
  }

  // A tool call with a body, in absolute form.
  const std::string call = R"({"name":"node_status","arguments":{}})";
  raw_connection c(port());
  ASSERT_TRUE(c.send("POST http://" + own + "/api/gateway/tools/call HTTP/1.1\r\nHost: " + own +
                     "\r\nAuthorization: Bearer " + token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(call.size()) + "\r\nConnection: close\r\n\r\n" + call));
  auto answer = c.read_until_closed(30000);
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 300);
  EXPECT_NE(answer.find("\"isError\":false"), std::string::npos) << answer.substr(0, 300);
}

TEST_F(framing, chunked_and_expect_continue_bodies_are_taken_and_the_connection_kept) {
  const std::string head = "POST /api/gateway/tools/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                           "\r\nAuthorization: Bearer " + token() + "\r\nContent-Type: application/json\r\n";
  const std::string call = R"({"name":"node_status","arguments":{}})";
  raw_connection c(port());
  // A chunked body in two chunks, with an extension and a trailer, then a request that waits
  // for "100 Continue" before its body, on the same connection. The chunked body holds only the
  // start of a call: the JSON reader's 400 shows that the decoded bytes reached it.
  // Each step waits for its answer: a body sent before "100 Continue" came needs none.
  ASSERT_TRUE(c.send(head + "Transfer-Encoding: chunked\r\n\r\n" + "5;ext=1\r\n" + call.substr(0, 5) + "\r\n" +
                     "a\r\n" + call.substr(5, 10) + "\r\n" + "0\r\nX-Trailer: t\r\n\r\n"));
  std::string answers = c.read_until_seen("not valid JSON", 10000);
  ASSERT_TRUE(c.send(head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(call.size()) +
                     "\r\nConnection: close\r\n\r\n"));
  answers += c.read_until_seen("HTTP/1.1 100 Continue\r\n\r\n", 10000);
  ASSERT_TRUE(c.send(call));
  answers += c.read_until_closed(30000);
  auto first = answers.find("HTTP/1.1 400");
  auto go_on = answers.find("HTTP/1.1 100 Continue\r\n\r\n");
  auto second = answers.find("HTTP/1.1 200");
  EXPECT_NE(first, std::string::npos) << answers.substr(0, 600);
  EXPECT_NE(go_on, std::string::npos) << answers.substr(0, 600);
  EXPECT_NE(second, std::string::npos) << answers.substr(0, 600);
  EXPECT_TRUE(first < go_on && go_on < second) << answers.substr(0, 600);
  EXPECT_NE(answers.find("not valid JSON"), std::string::npos) << answers.substr(0, 600);
  EXPECT_NE(answers.find("did:quenra:"), std::string::npos) << "the second call was not answered in full";

  // A whole chunked call is answered like any other.
  raw_connection whole(port());
  std::string chunks;
  for (std::size_t at = 0; at < call.size(); at += 7) {
    auto piece = call.substr(at, 7);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunks += std::string(size) + "\r\n" + piece + "\r\n";
  }
  ASSERT_TRUE(whole.send(head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunks + "0\r\n\r\n"));
  auto answer = whole.read_until_closed(30000);
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 300);
  EXPECT_NE(answer.find("did:quenra:"), std::string::npos) << answer.substr(0, 300);
}

// Twenty connections trickle their bodies (chunked, or after "Expect: 100-continue") a byte at
// a time, more than there are workers. The order of the answers tells whether any of them held
// a worker: the status request, and requests refused for their length, must all be answered
// before the first trickler has finished its body.
TEST_F(framing, trickling_bodies_do_not_hold_up_other_requests) {
  constexpr int tricklers = 20;
  constexpr int body_bytes = 12;
  const std::string head = "POST /api/gateway/tools/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                           "\r\nConnection: close\r\n";
  std::atomic<int> sequence{0};
  std::vector<int> trickler_order(tricklers, 0);
  std::vector<int> trickler_status(tricklers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < tricklers; ++i)
    threads.emplace_back([&, i] {
      raw_connection c(port());
      bool chunked = i % 2 == 0;
      std::string start = chunked ? head + "Transfer-Encoding: chunked\r\n\r\n" + "c\r\n"
                                  : head + "Expect: 100-continue\r\nContent-Length: 12\r\n\r\n";
      if (!c.send(start)) return;
      for (int b = 0; b < body_bytes; ++b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (!c.send("x")) return;
      }
      if (chunked && !c.send("\r\n0\r\n\r\n")) return;
      auto answer = c.read_until_closed(30000);
      trickler_order[i] = ++sequence;
      // Past any "100 Continue", the final answer.
      auto final_at = answer.rfind("HTTP/1.1 ");
      trickler_status[i] = final_at == std::string::npos ? 0 : status_of(answer.substr(final_at));
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // every trickler is under way

  const char* lengths[] = {"1073741824", "-1"};
  std::vector<int> refused_order, refused_status;
  for (const char* length : lengths) {
    raw_connection c(port());
    ASSERT_TRUE(c.send(head + "Content-Length: " + length + "\r\n\r\n"));
    refused_status.push_back(status_of(c.read_until_closed(30000)));
    refused_order.push_back(++sequence);
  }
  httplib::Client prompt("127.0.0.1", port());
  prompt.set_read_timeout(60, 0);
  auto res = prompt.Get("/api/gateway/status");
  int status_order = ++sequence;
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);

  for (auto& t : threads) t.join();
  int first_trickler = *std::min_element(trickler_order.begin(), trickler_order.end());
  EXPECT_LT(status_order, first_trickler) << "the status answer waited for a trickling body";
  EXPECT_EQ(refused_status, (std::vector<int>{413, 400}));
  for (int order : refused_order) EXPECT_LT(order, first_trickler) << "a refusal waited for a trickling body";
  // Each trickled body was whole in the end and answered (no token: 401).
  for (int i = 0; i < tricklers; ++i) EXPECT_EQ(trickler_status[i], 401) << "trickler " << i;
}

} // namespace
} // namespace quenra::gateway::testing
