#include "net/url_parser.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace {

using quenra::net::parse_absolute_url;

struct wpt_case {
  std::string input;
  bool failure = false;
  std::string scheme, username, password, hostname, port;
};

std::string describe(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', true); }

// Absolute-URL cases (no base) that either fail or parse to http:/https:. Other schemes that
// parse are out of scope: this parser keeps only what a TCP probe needs.
std::vector<wpt_case> load_wpt_cases() {
  std::ifstream file(QUENRA_URL_TEST_DATA);
  if (!file) {
    ADD_FAILURE() << "URL test data missing: " << QUENRA_URL_TEST_DATA;
    return {};
  }
  std::stringstream text;
  text << file.rdbuf();
  const auto data = nlohmann::json::parse(text.str());
  std::vector<wpt_case> cases;
  for (const auto& item : data) {
    if (!item.is_object() || !item.at("base").is_null()) continue;
    wpt_case c;
    c.input = item.at("input").get<std::string>();
    c.failure = item.value("failure", false);
    if (!c.failure) {
      const auto protocol = item.at("protocol").get<std::string>();
      if (protocol != "http:" && protocol != "https:") continue;
      c.scheme = protocol.substr(0, protocol.size() - 1);
      c.username = item.at("username").get<std::string>();
      c.password = item.at("password").get<std::string>();
      c.hostname = item.at("hostname").get<std::string>();
      c.port = item.at("port").get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// libidn2 checks IDNA2008 validity and its own Unicode tables on top of UTS #46, so it refuses a
// few A-labels and symbols that UTS #46 alone accepts. Such hosts are only ever stricter here.
const std::set<std::string> idna_stricter_than_uts46 = {
    "http://a.b.c.xn--pokxncvks",  "http://a.b.c.XN--pokxncvks",
    "http://a.b.c.Xn--pokxncvks",  "http://10.0.0.xn--pokxncvks",
    "http://10.0.0.XN--pokxncvks", "http://10.0.0.xN--pokxncvks",
    "https://%e2%98%83",           "https://xn--/",
};

TEST(UrlParser, MatchesWebPlatformTestData) {
  const auto cases = load_wpt_cases();
  ASSERT_EQ(cases.size(), 338u) << "selection of the URL test data changed";
  for (const auto& c : cases) {
    SCOPED_TRACE("input " + describe(c.input));
    if (idna_stricter_than_uts46.contains(c.input)) {
      EXPECT_FALSE(parse_absolute_url(c.input).has_value()) << "now accepted: drop it from the list";
      continue;
    }
    const auto url = parse_absolute_url(c.input);
    if (c.failure) {
      EXPECT_FALSE(url.has_value()) << "parsed, but should fail; scheme " << (url ? url->scheme : "") << " host "
                                    << (url && url->host ? *url->host : "");
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed, but should parse";
      continue;
    }
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host.value_or("<none>"), c.hostname);
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.port);
  }
}

struct edge_case {
  const char* input;
  bool parses;
  const char* scheme;
  const char* host;
  int port; // -1: default
  bool credentials;
};

TEST(UrlParser, ProbeEdgeCases) {
  const edge_case cases[] = {
      {"HTTP://127.0.0.1:8185", true, "http", "127.0.0.1", 8185, false},
      {"HtTpS://Example.COM/x", true, "https", "example.com", -1, false},
      {"localhost:8185", true, "localhost", "<none>", -1, false},
      {"127.0.0.1:8185", false, "", "", -1, false},
      {"http://@127.0.0.1:8185", true, "http", "127.0.0.1", 8185, false},
      {"http://:@127.0.0.1:8185", true, "http", "127.0.0.1", 8185, false},
      {"http://user@127.0.0.1:8185", true, "http", "127.0.0.1", 8185, true},
      {"http://:secret@127.0.0.1:8185", true, "http", "127.0.0.1", 8185, true},
      {"  \thttp://127.0.0.1:8185 \n", true, "http", "127.0.0.1", 8185, false},
      {"http://127.0.0.1:80", true, "http", "127.0.0.1", -1, false},
      {"https://127.0.0.1:443", true, "https", "127.0.0.1", -1, false},
      {"http://0x7f.1:9", true, "http", "127.0.0.1", 9, false},
      {"http://[::1]:8185", true, "http", "[::1]", 8185, false},
      {"http://münchen.example/", true, "http", "xn--mnchen-3ya.example", -1, false},
      {"http://127.0.0.1:65536", false, "", "", -1, false},
      {"http://", false, "", "", -1, false},
      {"ws://127.0.0.1:8185", true, "ws", "127.0.0.1", 8185, false},
      {"ftp://127.0.0.1", true, "ftp", "127.0.0.1", -1, false},
      {"", false, "", "", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.input));
    const auto url = parse_absolute_url(c.input);
    ASSERT_EQ(url.has_value(), c.parses);
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host.value_or("<none>"), c.host);
    EXPECT_EQ(url->port ? int{*url->port} : -1, c.port);
    EXPECT_EQ(!url->username.empty() || !url->password.empty(), c.credentials);
  }
}

} // namespace
