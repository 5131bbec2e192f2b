// The host's transfers over https against a TLS front of the tests' own before the stand-in,
// with certificates made by a test authority that only this process trusts: a certificate the
// host can verify carries a transfer both ways; every other one is refused with its reason
// before a request with the token leaves.
#include "follow_to_end.hpp"
#include "tls_front.hpp"
#include "tls_gateway_test.hpp"
#include "transfer/registry.hpp"
#include "transfer/sha256.hpp"
#include "transfer/tls_failure.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace quenra::transfer {
namespace {

using test_support::server_certificate_request;
using test_support::test_authority;
using test_support::tls_front;

constexpr const char* token = "tls-test-token-5c1d";

// Repeatable data that varies from byte to byte: indexes 1, 2 and 3 give 32, 65 and 98, and index
// 8 gives 262, which the cast wraps to 6.
bytes test_bytes(std::size_t size) {
  bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 131) >> 2);
  return data;
}

// Two threads run the io_context, so transfers proceed while the test's own thread hands over data
// and follows them.
class TransferOverTls : public tls_gateway_test {
protected:
  TransferOverTls() : tls_gateway_test(token, 2) {}

  // Allows this one origin only. The executor callback captures the fixture, so the registry must
  // not outlive it.
  std::shared_ptr<transfer_registry> registry_for(const std::string& origin) {
    return std::make_shared<transfer_registry>([this] { return executor(); }, std::vector<std::string>{origin});
  }

  // Answers the transfer's final state. The start yields two handles: the ticket goes with the
  // bytes, the transfer with the progress.
  json upload(transfer_registry& registry, const std::string& gateway, const bytes& data) {
    start_request item{
        .direction = "upload", .app = "keldfs", .gateway = gateway, .token = token, .size = data.size(), .object = {}};
    auto started = registry.start(item);
    EXPECT_TRUE(started.ok()) << started.error();
    // ASSERT macros need a function returning void, so the helper checks with EXPECT and leaves by
    // hand before it reads value().
    if (!started.ok()) return {};
    EXPECT_TRUE(registry.take_body_part(started.value().ticket, 0, data).ok());
    return test_support::follow_to_end(registry, started.value().transfer);
  }

  std::pair<json, std::shared_ptr<bytes>> download(transfer_registry& registry, const std::string& gateway,
                                                   const std::string& object) {
    start_request item{.direction = "download", .app = "keldfs", .gateway = gateway, .token = token, .object = object};
    auto started = registry.start(item);
    EXPECT_TRUE(started.ok()) << started.error();
    if (!started.ok()) return {};
    const json end = test_support::follow_to_end(registry, started.value().transfer);
    // Collected only after the transfer has ended; a refusal becomes a null pointer, which the
    // callers check for.
    auto taken = registry.take_download(started.value().ticket);
    return {end, taken.ok() ? taken.value() : nullptr};
  }

  // How many requests the stand-in saw, and whether any of them carried the token.
  std::pair<std::size_t, bool> seen_by_gateway() {
    const auto answer = m_gateway->client()->Get("/_standin/requests");
    if (!answer) return {0, false};
    const auto log = nlohmann::json::parse(answer->body);
    std::size_t requests = 0;
    bool token_seen = false;
    for (const auto& request : log["requests"]) {
      if (request.value("path", std::string()).starts_with("/_standin/")) continue;
      ++requests;
      // Searches the whole logged request as text, so the token is found in whichever logged field
      // holds it.
      token_seen = token_seen || request.dump().find(token) != std::string::npos;
    }
    return {requests, token_seen};
  }
};

TEST_F(TransferOverTls, TrustedCertificateCarriesAnObjectUpAndDownVerified) {
  tls_front front(m_gateway->port(), m_authority.issue(for_localhost("node")));
  const std::string gateway = "https://localhost:" + std::to_string(front.port());
  auto registry = registry_for(gateway);
  // Four full chunks and a short one of 777 bytes, so the transfer has to handle an uneven end.
  const bytes data = test_bytes(chunk_size * 4 + 777);

  const json up = upload(*registry, gateway, data);
  ASSERT_EQ(up["phase"], "done") << up.dump();
  EXPECT_EQ(up["receipt"]["digest"], sha256_text(data));
  // The object is asked for by the receipt's manifest digest, not by the digest of its content
  // checked above.
  const auto [end, back] = download(*registry, gateway, up["receipt"]["manifest_digest"]);
  ASSERT_EQ(end["phase"], "done") << end.dump();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, data);
  // One keep-alive connection per transfer, not one per call.
  EXPECT_EQ(front.handshakes(), 2);
  // Shows that the log does reveal a token that was sent, which gives weight to the opposite check
  // in the next test.
  EXPECT_TRUE(seen_by_gateway().second);
}

// Runs an upload and a download against each broken setup. Each certificate departs from an
// acceptable one in a single respect, so just one reason can be the right one.
TEST_F(TransferOverTls, BrokenTlsIsRefusedWithItsReasonBeforeTheTokenLeaves) {
  // Needs a name other than the fixture's "trusted", because the name decides the file and
  // SSL_CERT_FILE points at that one.
  test_authority stranger(m_dir.path(), "stranger");
  // Signed by the trusted authority and within its dates; neither the DNS name nor the address
  // matches the localhost URL.
  const auto elsewhere_named =
      m_authority.issue({.file_stem = "other-name", .dns_names = {"node.invalid"}, .ip_addresses = {"127.0.0.2"}});
  auto expired = for_localhost("expired");
  // The window ran from 48 to 24 hours ago. Both ends must be set, as the default end lies a day
  // ahead.
  expired.valid_from = -std::chrono::hours(48);
  expired.valid_until = -std::chrono::hours(24);
  auto not_yet = for_localhost("not-yet");
  not_yet.valid_from = std::chrono::hours(24);
  not_yet.valid_until = std::chrono::hours(48);

  struct broken_case {
    const char* name;
    std::optional<test_support::key_pair_files> certificate; // none: https to the stand-in's plain port
    std::string_view reason;
  };
  const broken_case cases[] = {
      {"signed by an authority not trusted", stranger.issue(for_localhost("untrusted")), tls_untrusted},
      {"expired", m_authority.issue(expired), tls_expired},
      {"not valid yet", m_authority.issue(not_yet), tls_not_yet_valid},
      {"for another name", elsewhere_named, tls_wrong_name},
      {"plain HTTP where TLS is expected", std::nullopt, tls_plain_http},
  };
  const bytes data = test_bytes(chunk_size + 1);
  for (const auto& item : cases) {
    std::optional<tls_front> front;
    if (item.certificate) front.emplace(m_gateway->port(), *item.certificate);
    const int port = front ? front->port() : m_gateway->port();
    const std::string gateway = "https://localhost:" + std::to_string(port);
    // Made anew in each pass, since the port, and with it the single allowed origin, changes.
    auto registry = registry_for(gateway);

    const json up = upload(*registry, gateway, data);
    EXPECT_EQ(up["phase"], "failed") << item.name << ": " << up.dump();
    EXPECT_EQ(up.value("error", std::string()), std::string(item.reason)) << item.name;
    // The object need not exist: the connection is expected to fail before it is asked for.
    const auto [down, handed] = download(*registry, gateway, "sha256:" + std::string(64, '0'));
    EXPECT_EQ(down["phase"], "failed") << item.name << ": " << down.dump();
    EXPECT_EQ(down.value("error", std::string()), std::string(item.reason)) << item.name;
    EXPECT_FALSE(handed) << item.name;
    // The plain HTTP case has no front whose handshakes could be counted.
    if (front) {
      EXPECT_EQ(front->handshakes(), 0) << item.name;
    }
    EXPECT_FALSE(seen_by_gateway().second) << item.name;
  }
}

} // namespace
} // namespace quenra::transfer
