/*
 * Checks how a gateway URL becomes a connection target. gateway_origins takes the allowed origins
 * out of a content security policy, and resolve_gateway accepts a URL only if its origin is among
 * them, then splits it into the parts a request needs. Tables pair each URL with its expected
 * parts or a refusal.
 */
#include "app/app_context.hpp"
#include "transfer/gateway_target.hpp"

#include <gtest/gtest.h>

namespace quenra::transfer {
namespace {

TEST(GatewayTarget, OriginsComeFromTheWindowsPolicy) {
  EXPECT_EQ(gateway_origins(app::base_content_security_policy()),
            (std::vector<std::string>{"https://node.quenra.network", "http://127.0.0.1:8185",
                                      "https://mcp.quenra.network", "https://app.quenra.network"}));
  // Only one origin is left: 'self' and the wildcard host name no single origin, and "x y" is a
  // directive of its own.
  EXPECT_EQ(gateway_origins("default-src 'self'; connect-src 'self' https://*.example http://a.example:81; x y"),
            (std::vector<std::string>{"http://a.example:81"}));
}

TEST(GatewayTarget, OnlyAnAllowedOriginIsReached) {
  const std::vector<std::string> allowed = gateway_origins(app::base_content_security_policy());
  struct case_row {
    const char* url;
    bool ok;
    // Only read for a row that is reached.
    bool tls = false;
    const char* host = "";
    int port = 0;
    const char* host_header = "";
    const char* base_path = "";
  };
  // The third row shows the normalising: scheme and host are lowered, the missing port becomes 443
  // and /api/ loses its last slash. The fourth gives 443 itself, yet the Host header omits it as
  // the scheme's default, while 8185 stays.
  const case_row cases[] = {
      {"http://127.0.0.1:8185", true, false, "127.0.0.1", 8185, "127.0.0.1:8185", ""},
      {"http://127.0.0.1:8185/", true, false, "127.0.0.1", 8185, "127.0.0.1:8185", ""},
      {"HTTPS://Node.Quenra.Network/api/", true, true, "node.quenra.network", 443, "node.quenra.network", "/api"},
      {"https://mcp.quenra.network:443", true, true, "mcp.quenra.network", 443, "mcp.quenra.network", ""},
      {"http://127.0.0.2:8185", false},
      {"http://127.0.0.1:8186", false},
      {"http://localhost:8185", false},
      {"http://node.quenra.network", false},
      {"https://user:pw@node.quenra.network", false},
      {"https://node.quenra.network/?x", false},
      {"quenra://localhost", false},
      {"not a url", false},
  };
  for (const auto& row : cases) {
    const auto target = resolve_gateway(row.url, allowed);
    ASSERT_EQ(target.ok(), row.ok) << row.url;
    // Scheme, host and port must all match, so localhost does not pass for 127.0.0.1. User info or
    // a query refuses even an allowed origin.
    if (!row.ok) {
      EXPECT_NE(target.error().find("Transfers may only go to the gateway this window may reach"), std::string::npos);
      continue;
    }
    EXPECT_EQ(target.value().tls, row.tls) << row.url;
    EXPECT_EQ(target.value().host, row.host) << row.url;
    EXPECT_EQ(target.value().port, row.port) << row.url;
    EXPECT_EQ(target.value().host_header, row.host_header) << row.url;
    EXPECT_EQ(target.value().base_path, row.base_path) << row.url;
  }
}

// The request line is built from the parsed URL alone: what the path holds is percent-encoded as
// a browser would send it, and a URL with control characters never reaches a request.
TEST(GatewayTarget, PathIsTheParsedPathOnly) {
  const std::vector<std::string> allowed{"http://127.0.0.1:8185"};
  // Dot segments are resolved even when percent-encoded: in /a/../b/./c/%2e%2E/d the first ..
  // removes a and the encoded one removes c, leaving /b/d. Backslashes count as slashes, and the
  // malformed %zz passes through unchanged.
  const std::pair<const char*, const char*> paths[] = {
      {"http://127.0.0.1:8185/a b/\"<>`{}^", "/a%20b/%22%3C%3E%60%7B%7D%5E"},
      {"http://127.0.0.1:8185/a/../b/./c/%2e%2E/d", "/b/d"},
      {"http://127.0.0.1:8185\\api\\v1", "/api/v1"},
      {"http://127.0.0.1:8185/\u00FC/%zz", "/%C3%BC/%zz"},
      {"  http://127.0.0.1:8185/api  ", "/api"},
  };
  for (const auto& [url, path] : paths) {
    const auto target = resolve_gateway(url, allowed);
    ASSERT_TRUE(target.ok()) << url << ": " << target.error();
    EXPECT_EQ(target.value().base_path, path) << url;
  }
  // A browser's URL parser drops tabs and line breaks silently, so a check on the parsed URL alone
  // would not notice them.
  const char* refused[] = {
      "http://127.0.0.1:8185/x\r\nX-Injected:yes",
      "http://127.0.0.1:8185/x\nX-Injected:yes",
      "http://127.0.0.1:8185/x\ty",
      "http://127.0.0.1:8185/x\x7f",
      "http://127.0.0.1:8185/x\u0085",
  };
  for (const char* url : refused) {
    EXPECT_EQ(resolve_gateway(url, allowed).error(), "Gateway URL must not contain control characters") << url;
  }
  // A bare ? or # is refused too, although the query or fragment after it is empty.
  EXPECT_FALSE(resolve_gateway("http://127.0.0.1:8185/api?", allowed).ok());
  EXPECT_FALSE(resolve_gateway("http://127.0.0.1:8185/api#", allowed).ok());
}

} // namespace
} // namespace quenra::transfer
