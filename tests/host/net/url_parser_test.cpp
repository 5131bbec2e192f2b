#include "net/url_parser.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

namespace {

using quenra::net::parse_absolute_url;

struct wpt_case {
  std::string input;
  bool failure = false;
  std::string scheme, username, password, hostname, port, pathname, search, hash;
};

std::string describe(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', true); }

enum class selection {
  absolute,       // every case without a base
  based_absolute, // cases with a base whose input is an absolute http(s) URL all the same
};

// The parser keeps what a connection needs (scheme, credentials, host, port, and for a URL with an
// authority other than file: the path, query and fragment), so those parts and failure are what
// is compared.
std::vector<wpt_case> load_wpt_cases(selection wanted) {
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
    if (!item.is_object()) continue;
    wpt_case c;
    c.input = item.at("input").get<std::string>();
    const bool absolute_http = c.input.starts_with("http://") || c.input.starts_with("https://");
    if (wanted == selection::absolute && !item.at("base").is_null()) continue;
    if (wanted == selection::based_absolute && (item.at("base").is_null() || !absolute_http)) continue;
    c.failure = item.value("failure", false);
    if (!c.failure) {
      const auto protocol = item.at("protocol").get<std::string>();
      c.scheme = protocol.substr(0, protocol.size() - 1);
      c.username = item.at("username").get<std::string>();
      c.password = item.at("password").get<std::string>();
      c.hostname = item.at("hostname").get<std::string>();
      c.port = item.at("port").get<std::string>();
      c.pathname = item.at("pathname").get<std::string>();
      c.search = item.at("search").get<std::string>();
      c.hash = item.at("hash").get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// Inputs whose outcome here knowingly differs from the test data, with the reason. The test fails
// when one of them starts to match, so the list cannot go stale.
const std::map<std::string, std::string> known_differences = {};

std::optional<std::string> difference(const wpt_case& c) {
  const auto url = parse_absolute_url(c.input);
  if (c.failure) {
    if (!url) return std::nullopt;
    return "parsed, but should fail; scheme " + url->scheme + " host " + url->host.value_or("<none>");
  }
  if (!url) return "failed, but should parse";
  const std::string port = url->port ? std::to_string(*url->port) : "";
  // The data writes a missing host as an empty hostname.
  const std::string host = url->host.value_or("");
  std::string out;
  const auto compare = [&](const char* part, const std::string& got, const std::string& want) {
    if (got != want) out += std::string(part) + " " + describe(got) + " != " + describe(want) + "; ";
  };
  compare("scheme", url->scheme, c.scheme);
  compare("username", url->username, c.username);
  compare("password", url->password, c.password);
  compare("hostname", host, c.hostname);
  compare("port", port, c.port);
  if (url->host && url->scheme != "file") {
    // The data writes an absent or empty query or fragment as "".
    const auto shown = [](const std::optional<std::string>& part, const char* mark) {
      return part && !part->empty() ? mark + *part : std::string();
    };
    compare("pathname", url->path, c.pathname);
    compare("search", shown(url->query, "?"), c.search);
    compare("hash", shown(url->fragment, "#"), c.hash);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

TEST(UrlParser, MatchesEveryAbsoluteCaseOfWebPlatformTestData) {
  const auto cases = load_wpt_cases(selection::absolute);
  ASSERT_EQ(cases.size(), 555u) << "selection of the URL test data changed";
  std::size_t matching = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("input " + describe(c.input));
    const auto found = difference(c);
    if (const auto known = known_differences.find(c.input); known != known_differences.end()) {
      EXPECT_TRUE(found.has_value()) << "now matches (" << known->second << "): drop it from the list";
      continue;
    }
    if (found) {
      ADD_FAILURE() << *found;
    } else {
      ++matching;
    }
  }
  std::cout << "[ figures  ] " << matching << " of " << cases.size() << " absolute cases match, "
            << known_differences.size() << " known differences\n";
}

// A base never changes how an input that starts with a scheme and "//" parses.
TEST(UrlParser, AbsoluteInputsWithABaseParseTheSameWithout) {
  const auto cases = load_wpt_cases(selection::based_absolute);
  ASSERT_EQ(cases.size(), 98u) << "selection of the URL test data changed";
  for (const auto& c : cases) {
    SCOPED_TRACE("input " + describe(c.input));
    if (const auto found = difference(c)) ADD_FAILURE() << *found;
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
      {"http://💩.la:8185/", true, "http", "xn--ls8h.la", 8185, false},
      {"http://ab--c.example/", true, "http", "ab--c.example", -1, false},
      {"http://bücher--shop.example/", true, "http", "xn--bcher--shop-thb.example", -1, false},
      {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example:1/", true, "http",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example", 1, false},
      {"http://xn--a.example/", true, "http", "xn--a.example", -1, false},
      // "xn--" labels that fail UTS #46 ToASCII (empty, not Punycode, overflowing, decoding to a
      // disallowed code point): an all-ASCII domain is only lower-cased whatever ToASCII says (a
      // validation error, not a failure), as the test data's "a.b.c.xn--pokxncvks" shows. In a
      // domain with any non-ASCII label the same labels fail it.
      {"http://xn--/", true, "http", "xn--", -1, false},
      {"http://XN--A/", true, "http", "xn--a", -1, false},
      {"http://xn--zzzzzzzzzzzz.example/", true, "http", "xn--zzzzzzzzzzzz.example", -1, false},
      {"http://xn--a-ecp.example/", true, "http", "xn--a-ecp.example", -1, false},
      {"http://xn--.m\u00FCnchen/", false, "", "", -1, false},
      {"http://xn--a.m\u00FCnchen/", false, "", "", -1, false},
      {"http://xn--zzzzzzzzzzzz.m\u00FCnchen/", false, "", "", -1, false},
      {"http://xn--a-ecp.m\u00FCnchen/", false, "", "", -1, false},
      {"http://\u200D.example/", false, "", "", -1, false},
      {"http://a\u05D0.example/", false, "", "", -1, false},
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
