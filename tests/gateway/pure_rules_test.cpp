// Rules that need no running server: origins, hosts, request framing, Base64, digests,
// argument checks, fault definitions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cors.hpp"
#include "digest.hpp"
#include "faults.hpp"
#include "host_check.hpp"
#include "request_framing.hpp"
#include "schema_check.hpp"

namespace quenra::gateway {
namespace {

using nlohmann::json;

TEST(client_origins, only_the_app_origin_and_loopback_pages_are_admitted) {
  struct row {
    const char* origin;
    bool admitted;
  };
  const row rows[] = {
      {"quenra://localhost", true},
      {"http://127.0.0.1:5173", true},
      {"http://127.0.0.1", true},
      {"http://localhost:8080", true},
      {"http://[::1]:3000", true},
      {"quenra://localhost.evil", false},
      {"quenra://other", false},
      {"https://127.0.0.1:5173", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example:80", false},
      {"http://127.0.0.1:99999", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.2:8185", false},
      {"null", false},
      {"", false},
      {"*", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_client_origin(r.origin), r.admitted) << r.origin;
}

TEST(host_names, only_loopback_names_with_the_bound_port_are_own) {
  struct row {
    const char* host;
    int port;
    bool own;
  };
  const row rows[] = {
      {"127.0.0.1:8185", 8185, true},
      {"localhost:8185", 8185, true},
      {"LOCALHOST:8185", 8185, true},
      {"127.0.0.1:8186", 8185, false},
      {"127.0.0.1", 8185, false},
      {"127.0.0.1", 80, true},
      {"localhost", 80, true},
      {"127.0.0.1:80", 80, true},
      {"evil.example:8185", 8185, false},
      {"127.0.0.1.nip.io:8185", 8185, false},
      {"localhost.:8185", 8185, false},
      {"[::1]:8185", 8185, false},
      {"127.1:8185", 8185, false},
      {"127.0.0.1:08185", 8185, false},
      {":8185", 8185, false},
      {"", 8185, false},
      {"127.0.0.1:8185 ", 8185, false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_own_host(r.host, r.port), r.own) << r.host << " on " << r.port;
}

TEST(request_framing, finds_where_the_next_request_ends) {
  using state = request_extent::state;
  constexpr std::size_t max_header = 64, max_body = 100;
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string post = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  struct row {
    const char* label;
    std::string bytes;
    state verdict;
    std::size_t size; // checked when complete or awaiting the body
  };
  const row rows[] = {
      {"nothing yet", "", state::incomplete, 0},
      {"header under way", "GET / HTTP/1.1\r\nHost: a\r\n", state::incomplete, 0},
      {"header without a body", get, state::complete, get.size()},
      {"two pipelined", get + get, state::complete, get.size()},
      {"body under way", post + "ab", state::awaiting_body, post.size() + 5},
      {"body in", post + "abcde", state::complete, post.size() + 5},
      {"length in any case", "POST / HTTP/1.1\r\ncontent-LENGTH:  2 \r\n\r\nxy", state::complete, 0},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", state::hand_over, 0},
      {"expects 100", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", state::hand_over, 0},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", state::hand_over, 0},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", state::hand_over, 0},
      {"header over the limit", "GET / HTTP/1.1\r\n" + std::string(60, 'h'), state::oversized, 0},
  };
  for (const auto& r : rows) {
    auto extent = measure_request(r.bytes, max_header, max_body);
    EXPECT_EQ(extent.verdict, r.verdict) << r.label;
    if (r.size > 0) EXPECT_EQ(extent.size, r.size) << r.label;
  }
}

TEST(base64, round_trips_every_tail_length_and_refuses_sloppy_text) {
  for (std::size_t n = 0; n < 8; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(0xf0 + i));
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
  }
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  const char* refused[] = {"aGVsbG8", "aGVsbG8==", "aGVs bG8=", "aGVsbG8-", "a===", "aGVsbG9=", "=aGV"};
  for (const char* text : refused) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

TEST(digest_strings, are_lowercase_sha256_of_the_bytes) {
  EXPECT_EQ(sha256_digest(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(is_digest_string(sha256_digest("abc")));
  EXPECT_FALSE(is_digest_string("sha256:E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  EXPECT_FALSE(is_digest_string("sha256:e3b0"));
  EXPECT_FALSE(is_digest_string("md5:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(argument_check, names_the_first_problem_and_where_it_is) {
  const json schema = {{"type", "object"},
                       {"required", {"params"}},
                       {"properties",
                        {{"params",
                          {{"type", "object"},
                           {"additionalProperties", false},
                           {"required", {"upload", "position"}},
                           {"properties",
                            {{"upload", {{"type", "string"}, {"pattern", "^[0-9a-f-]{36}$"}}},
                             {"position", {{"type", "integer"}, {"minimum", 0}, {"maximum", 9}}}}}}}}}};
  const std::string upload = "0b7c0d2e-3f4a-4b5c-8d6e-7f8091a2b3c4";
  struct row {
    json arguments;
    std::string problem; // empty: accepted
  };
  const row rows[] = {
      {{{"params", {{"upload", upload}, {"position", 3}}}}, ""},
      {json::object(), "arguments.params: missing"},
      {{{"params", "x"}}, "arguments.params: expected object, got string"},
      {{{"params", {{"upload", upload}}}}, "arguments.params.position: missing"},
      {{{"params", {{"upload", upload}, {"position", "3"}}}},
       "arguments.params.position: expected integer, got string"},
      {{{"params", {{"upload", upload}, {"position", 1.5}}}},
       "arguments.params.position: expected integer, got number"},
      {{{"params", {{"upload", upload}, {"position", 10}}}}, "arguments.params.position: must be at most 9"},
      {{{"params", {{"upload", "nope"}, {"position", 1}}}}, "arguments.params.upload: does not match ^[0-9a-f-]{36}$"},
      {{{"params", {{"upload", upload}, {"position", 1}, {"extra", 1}}}}, "arguments.params.extra: unexpected"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(check_against_schema(schema, r.arguments).value_or(""), r.problem) << r.arguments.dump();
}

TEST(fault_specs, refuse_unknown_fields_and_wrong_types) {
  struct row {
    json definition;
    bool accepted;
  };
  const row rows[] = {
      {{{"status", 500}, {"error", "boom"}, {"match", "tools/call"}}, true},
      {{{"drop", "status"}}, true},
      {json::array({{{"corrupt_chunk", 0}}, {{"receipt_mismatch", true}}}), true},
      {{{"delay_ms", 3000}, {"match", "status"}, {"times", 1}}, true},
      {{{"stauts", 500}}, false},
      {{{"status", "500"}}, false},
      {{{"error", "boom"}}, false},
      {{{"status", 500}, {"error", "a"}, {"body", "b"}}, false},
      {{{"receipt_mismatch", "size"}}, false},
      {{{"reference_mismatch", true}}, true},
      {{{"reference_mismatch", "digest"}}, false},
      {{{"drop", "status"}, {"match", "tools"}}, false},
      {"not an object", false},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_faults(r.definition).ok(), r.accepted) << r.definition.dump();
}

} // namespace
} // namespace quenra::gateway
