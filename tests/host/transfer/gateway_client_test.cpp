// The window's gateway calls on kept connections, against the stand-in behind the tests' TLS
// front: calls share one handshake, a connection the server closed is replaced, answers reach the
// page as they came, and the refusals and limits hold.
#include "tls_front.hpp"
#include "tls_gateway_test.hpp"
#include "transfer/gateway_client.hpp"
#include "transfer/tls_failure.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

namespace quenra::transfer {
namespace {

using test_support::server_certificate_request;
using test_support::tls_front;

constexpr const char* token = "pool-test-token-8e2b";

// Offers one gateway under two origins: https through the TLS front, where handshakes are counted,
// and plain http straight to the gateway. Both are on the client's allowed list, so a test picks
// the route through the call's gateway field.
class GatewayCalls : public tls_gateway_test {
protected:
  GatewayCalls() : tls_gateway_test(token, 1) {}

  void SetUp() override {
    tls_gateway_test::SetUp();
    // The certificate carries the DNS name localhost and no IP address, so m_url must say
    // localhost for the host name to match.
    m_front.emplace(m_gateway->port(),
                    m_authority.issue({.file_stem = "node", .dns_names = {"localhost"}, .ip_addresses = {}}));
    m_url = "https://localhost:" + std::to_string(m_front->port());
    m_client = std::make_shared<gateway_client>([this] { return executor(); },
                                                std::vector<std::string>{m_url, m_gateway->url()});
  }
  void TearDown() override {
    // Kept connections are closed while the base fixture, which supplies the executor, is still
    // up.
    m_client->close_all();
    tls_gateway_test::TearDown();
  }

  // Makes the asynchronous request blocking. The test thread waits in get(), so the client's work
  // has to go on in another thread.
  commands::result<gateway_reply> call(gateway_call item) {
    std::promise<commands::result<gateway_reply>> answered;
    m_client->request(std::move(item),
                      [&answered](commands::result<gateway_reply> outcome) { answered.set_value(std::move(outcome)); });
    return answered.get_future().get();
  }

  // An empty gateway selects the TLS front. Each call takes the next m_keys value, giving k-1, k-2
  // and so on, so no two calls of a test share an idempotency key.
  gateway_call tool_call(std::string name, std::string gateway = {}) {
    const nlohmann::json body{{"name", std::move(name)},
                              {"arguments", nlohmann::json::object()},
                              {"confirm", false},
                              {"idempotency_key", "k-" + std::to_string(++m_keys)}};
    return {.gateway = gateway.empty() ? m_url : gateway,
            .token = token,
            .method = "POST",
            .path = "/api/gateway/tools/call",
            .body = body.dump()};
  }

  gateway_call tool_list(std::string with_token = token) {
    return {
        .gateway = m_url, .token = std::move(with_token), .method = "GET", .path = "/api/gateway/tools", .body = {}};
  }

  std::optional<tls_front> m_front;
  std::string m_url;
  int m_keys = 0;
  std::shared_ptr<gateway_client> m_client;
};

TEST_F(GatewayCalls, CallsOneAfterAnotherShareOneHandshake) {
  const auto list = call(tool_list());
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value().status, 200);
  EXPECT_NE(list.value().content_type.find("application/json"), std::string::npos);
  const auto tools = nlohmann::json::parse(list.value().body);
  ASSERT_TRUE(tools["tools"].is_array());
  // Taken from the answer, so the test needs at least one listed tool but no particular one.
  const std::string first_tool = tools["tools"][0]["name"];
  for (int i = 0; i < 3; ++i) {
    const auto result = call(tool_call(first_tool));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().status, 200);
    EXPECT_TRUE(nlohmann::json::parse(result.value().body).contains("content"));
  }
  // One list and three tool calls, four requests in all, went over a single connection, which is
  // idle again after the last.
  EXPECT_EQ(m_front->handshakes(), 1);
  EXPECT_EQ(m_client->idle_connections(), 1u);
}

TEST_F(GatewayCalls, AConnectionTheServerClosedIsReplacedOnce) {
  ASSERT_TRUE(call(tool_list()).ok());
  // The first call left a kept connection; dropping it here makes the second call start with one
  // that is already dead.
  m_front->drop_connections();
  const auto again = call(tool_list());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value().status, 200);
  EXPECT_EQ(m_front->handshakes(), 2);
}

TEST_F(GatewayCalls, FailedStatusesComeBackAsAnswersForThePageToRead) {
  // ok() says only that an HTTP answer arrived. A 403 counts as success at this level, and the
  // refusal is read from the status and body.
  const auto refused = call(tool_list("not-the-token"));
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused.value().status, 403);
  EXPECT_EQ(refused.value().status_text, "Forbidden");
  EXPECT_TRUE(nlohmann::json::parse(refused.value().body).contains("error"));
}

TEST_F(GatewayCalls, RefusalsAndLimits) {
  struct refusal {
    const char* name;
    gateway_call request;
    std::string message;
  };
  auto elsewhere = tool_list();
  elsewhere.gateway = "http://127.0.0.2:" + std::to_string(m_gateway->port());
  auto absolute = tool_list();
  // Two leading slashes name another host when a path is resolved as a URL reference.
  absolute.path = "//127.0.0.2/api/gateway/tools";
  auto relative = tool_list();
  relative.path = "api/gateway/tools";
  auto put = tool_list();
  put.method = "PUT";
  auto injected = tool_list();
  // The line break would end the header early and turn the rest of the token into a header of its
  // own.
  injected.token = "t\r\nX-Other: 1";
  const refusal cases[] = {
      {"origin the window may not reach", elsewhere,
       "Transfers may only go to the gateway this window may reach: http://127.0.0.2:" +
           std::to_string(m_gateway->port())},
      {"absolute path", absolute, std::string(same_gateway_path)},
      {"relative path", relative, std::string(same_gateway_path)},
      {"other method", put, std::string(bad_gateway_method)},
      {"token with a line break", injected, std::string(bad_header_value)},
  };
  for (const auto& item : cases) {
    const auto outcome = call(item.request);
    ASSERT_FALSE(outcome.ok()) << item.name;
    EXPECT_EQ(outcome.error(), item.message) << item.name;
  }
  // Four of the five cases name the front as their gateway, so a count of zero shows they were
  // refused before a handshake.
  EXPECT_EQ(m_front->handshakes(), 0);

  // The page's own limit (a node test's 4 s) ends a call the gateway is slow to answer.
  auto faults = m_gateway->client();
  ASSERT_TRUE(faults->Post("/_standin/faults", R"({"delay_ms": 1500, "match": "tools/call"})", "application/json"));
  // Goes straight to the gateway, where the fault holds the answer for 1500 ms, so the 200 ms
  // limit runs out first.
  auto slow = tool_call("vitrel_chain_head", m_gateway->url());
  slow.limit = std::chrono::milliseconds(200);
  const auto cut = call(slow);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), gateway_call_aborted);
}

TEST_F(GatewayCalls, BrokenTlsGivesItsReason) {
  // Authority and name are the same as for the working front. Only the validity differs, ending 24
  // hours ago, so expiry is the one reason left to fail.
  auto expired = server_certificate_request{.file_stem = "expired", .dns_names = {"localhost"}, .ip_addresses = {}};
  expired.valid_from = -std::chrono::hours(48);
  expired.valid_until = -std::chrono::hours(24);
  tls_front stale(m_gateway->port(), m_authority.issue(expired));
  const std::string url = "https://localhost:" + std::to_string(stale.port());
  // A separate client is needed because m_client's allowed origins do not include this front's
  // port.
  auto client = std::make_shared<gateway_client>([this] { return executor(); }, std::vector<std::string>{url});
  std::promise<commands::result<gateway_reply>> answered;
  client->request({.gateway = url, .token = token, .method = "GET", .path = "/api/gateway/tools", .body = {}},
                  [&answered](commands::result<gateway_reply> outcome) { answered.set_value(std::move(outcome)); });
  const auto outcome = answered.get_future().get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), tls_expired);
}

} // namespace
} // namespace quenra::transfer
