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

// Feeds fixed inputs to the gateway's parsing and checking functions and compares verdicts, status
// codes and messages. Many of the tests loop over a local table and print the row on failure, so a
// new case is usually a new row. The framing tests follow a request's path: `read_request_head`
// finds the end of the header and the kind of body, `chunked_decoder` unpacks a chunked body, and
// `rebuilt_request` joins both into a plain request. `refusal_answer` writes the reply for a
// request that is turned away. No state is shared between tests.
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

// The Host header must name the gateway itself, port included, so that a foreign name which
// resolves to loopback is still turned away.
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

TEST(request_framing, finds_where_the_header_ends_and_how_the_body_is_framed) {
  using state = request_head::state;
  // In order: bytes for the whole header, for one line, for the request target, and for the body.
  // The longest header in this table, the "expects 100" row, has 60 bytes and so stays under 64.
  const framing_limits limits{64, 40, 20, 100};
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string post = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  struct row {
    const char* label;
    std::string bytes;
    state verdict;
    body_framing body;
    std::size_t length;
  };
  const row rows[] = {
      {"nothing yet", "", state::incomplete, body_framing::none, 0},
      {"header under way", "GET / HTTP/1.1\r\nHost: a\r\n", state::incomplete, body_framing::none, 0},
      {"header without a body", get, state::ready, body_framing::none, 0},
      {"two pipelined", get + get, state::ready, body_framing::none, 0},
      {"body under way", post + "ab", state::ready, body_framing::length, 5},
      {"length in any case", "POST / HTTP/1.1\r\ncontent-LENGTH:  2 \r\n\r\nxy", state::ready, body_framing::length, 2},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n", state::ready,
       body_framing::length, 2},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", state::ready, body_framing::chunked, 0},
      {"expects 100", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", state::ready,
       body_framing::length, 5},
  };
  for (const auto& r : rows) {
    auto head = read_request_head(r.bytes, limits);
    EXPECT_EQ(head.verdict, r.verdict) << r.label << ": " << head.reason;
    // Only a ready head has sizes to compare. In an incomplete row the blank line is not found,
    // and npos + 4 would wrap around to 3.
    if (r.verdict != state::ready) continue;
    EXPECT_EQ(head.body, r.body) << r.label;
    // The header size includes the blank line and stops at the first one. For the two pipelined
    // requests that is 23 + 4 = 27, so the second request stays out of the first head.
    EXPECT_EQ(head.header_size, r.bytes.find("\r\n\r\n") + 4) << r.label;
    EXPECT_EQ(head.content_length, r.length) << r.label;
  }
}

// Each row has to be refused with its own status, so a row must not run into another limit before
// it reaches the rule it is meant for.
TEST(request_framing, refuses_what_rfc_9112_forbids_and_what_is_over_a_limit) {
  // The header limit is 72 here because the "length and chunked" row has 66 bytes. With 64 it
  // would be too long as well, and its 400 would no longer be certain.
  const framing_limits limits{72, 40, 20, 100};
  const std::string line = "POST / HTTP/1.1\r\n";
  struct row {
    const char* label;
    std::string bytes;
    int status;
  };
  // Some rows break more than one limit and so fix which answer wins. The finished long target has
  // 31 bytes against 20 and makes a request line of 44 against 40, yet the status is 414 and not
  // 431. A length too big for 64 bits counts as too large, 413, and not as malformed. The ten
  // short lines add up to 77 bytes against 72, while the single long line has 53 against 40 in a
  // header of only 70.
  const row rows[] = {
      {"two different lengths", line + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"two lengths in one line", line + "Content-Length: 5, 6\r\n\r\n", 400},
      {"a signed length", line + "Content-Length: +62\r\n\r\n", 400},
      {"a negative length", line + "Content-Length: -1\r\n\r\n", 400},
      {"length not a number", line + "Content-Length: 5x\r\n\r\n", 400},
      {"an empty length", line + "Content-Length:\r\n\r\n", 400},
      {"a line without a colon", line + "Host a\r\n\r\n", 400},
      {"space before the colon", line + "Host : a\r\n\r\n", 400},
      {"a folded line", line + "Host: a\r\n b\r\n\r\n", 400},
      {"a bare LF", "GET / HTTP/1.1\nHost: a\n\n", 400},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"length and chunked", line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked not last", line + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"an unknown coding", line + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"another expectation", line + "Expect: 200-ok\r\n\r\n", 417},
      {"body over the limit", line + "Content-Length: 101\r\n\r\n", 413},
      {"a length of a billion digits", line + "Content-Length: 99999999999999999999999\r\n\r\n", 413},
      {"header over the limit",
       line + "A: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\nF: 1\r\nG: 1\r\nH: 1\r\nI: 1\r\nJ: 1\r\n", 431},
      {"a line over the limit", line + "X: " + std::string(50, 'x'), 431},
      {"target over the limit", "GET /" + std::string(30, 'u') + " HTTP/1.1\r\n\r\n", 414},
      {"target over the limit, line unfinished", "GET /" + std::string(100, 'u'), 414},
      {"a malformed request line", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"HTTP/2 over this framing", "GET / HTTP/2.0\r\n\r\n", 505},
  };
  // `reason` is only printed, so its wording may change without breaking the table. The status may
  // not.
  for (const auto& r : rows) {
    auto head = read_request_head(r.bytes, limits);
    EXPECT_EQ(head.verdict, request_head::state::refused) << r.label;
    EXPECT_EQ(head.status, r.status) << r.label << ": " << head.reason;
  }
}

TEST(request_framing, decodes_a_chunked_body_as_it_comes_and_refuses_an_oversized_one) {
  const framing_limits limits{64, 40, 20, 100};
  const std::string raw = "5;name=x\r\nhello\r\n7\r\n, world\r\n0\r\nTrailer: t\r\n\r\nNEXT";
  // Byte by byte: what the decoder takes may go, the rest is given again with the next byte.
  chunked_decoder decoder(limits);
  std::string pending;
  std::size_t given = 0;
  while (decoder.state() == chunked_decoder::step::more && given < raw.size()) {
    pending.push_back(raw[given++]);
    // `feed` returns how many bytes it took from the front. Those are erased, and an unfinished
    // size line or field stays in `pending` to be completed by the next byte.
    pending.erase(0, decoder.feed(pending));
  }
  ASSERT_EQ(decoder.state(), chunked_decoder::step::done) << decoder.reason();
  EXPECT_EQ(decoder.body(), "hello, world");
  // The body with its trailer ends after 46 bytes, and `given` must stop there. What follows
  // belongs to the next request on the connection.
  EXPECT_EQ(raw.substr(given), "NEXT") << "the decoder read past the end of the body";

  struct row {
    const char* label;
    std::string raw;
    int status;
  };
  // Chunk sizes are hexadecimal: 65 is 101 bytes, one over the limit of 100, and 40 is 64 bytes,
  // so two such chunks make 128. The first and third rows hold no data at all, so the size line
  // alone must bring the refusal.
  const row rows[] = {
      {"over the limit in one chunk", "65\r\n", 413},
      {"over the limit in sum", "40\r\n" + std::string(64, 'a') + "\r\n40\r\n", 413},
      {"a size past 64 bits", "fffffffffffffffffffff\r\n", 413},
      {"no size", ";x\r\n", 400},
      {"data longer than its size", "2\r\nabc\r\n", 400},
      {"a trailer line without a colon", "0\r\nnot a field\r\n\r\n", 400},
  };
  for (const auto& r : rows) {
    chunked_decoder d(limits);
    // One call has to work through as many chunks as the input holds: the row that is over in sum
    // is only refused once its second size line is read.
    d.feed(r.raw);
    EXPECT_EQ(d.state(), chunked_decoder::step::refused) << r.label;
    EXPECT_EQ(d.status(), r.status) << r.label << ": " << d.reason();
  }
}

TEST(request_framing, a_rebuilt_request_loses_the_lines_the_gate_handled) {
  const framing_limits limits;
  const std::string header =
      "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\nAccept: b\r\n\r\n";
  auto head = read_request_head(header, limits);
  ASSERT_EQ(head.verdict, request_head::state::ready) << head.reason;
  // The body is already decoded and waiting, so the lines for chunking and for the expectation go,
  // and a Content-Length counted from the body (5 for "hello") is added at the end. The other
  // lines keep their order.
  EXPECT_EQ(rebuilt_request(header, head, "hello"),
            "POST /x HTTP/1.1\r\nHost: a\r\nAccept: b\r\nContent-Length: 5\r\n\r\nhello");
  auto refusal = refusal_answer(413, "too \"big\"", "http://127.0.0.1:5173");
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 413 ")) << refusal;
  EXPECT_NE(refusal.find("Access-Control-Allow-Origin: http://127.0.0.1:5173\r\n"), std::string::npos) << refusal;
  // The message is escaped as JSON, so quotes in it cannot end the string early. The answer ends
  // right after the object.
  EXPECT_TRUE(refusal.ends_with("\r\n\r\n{\"error\":\"too \\\"big\\\"\"}")) << refusal;
  // An origin that is not a client origin gets no CORS header at all, so a page from there cannot
  // read the refusal.
  EXPECT_EQ(refusal_answer(400, "x", "https://elsewhere.example").find("Access-Control"), std::string::npos);
}

TEST(base64, round_trips_every_tail_length_and_refuses_sloppy_text) {
  for (std::size_t n = 0; n < 8; ++n) {
    std::string bytes;
    // Lengths 0 to 7 cover each remainder by three, hence each kind of padding. Values from 0xf0
    // up have the high bit set, which would expose an encoder that widens a signed char.
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(0xf0 + i));
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
  }
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  // Missing, surplus and misplaced padding, a space and the URL-safe "-" are all refused.
  // "aGVsbG9=" differs from the right text only in two bits that carry no data: a lenient decoder
  // would read "hello" from both, and one value would have two spellings.
  const char* refused[] = {"aGVsbG8", "aGVsbG8==", "aGVs bG8=", "aGVsbG8-", "a===", "aGVsbG9=", "=aGV"};
  for (const char* text : refused) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

TEST(digest_strings, are_lowercase_sha256_of_the_bytes) {
  EXPECT_EQ(sha256_digest(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(is_digest_string(sha256_digest("abc")));
  // Digests are compared as text, so an uppercase form would be a second name for the same hash.
  EXPECT_FALSE(is_digest_string("sha256:E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  EXPECT_FALSE(is_digest_string("sha256:e3b0"));
  // The hex part has the right length, so only the prefix can cause this refusal.
  EXPECT_FALSE(is_digest_string("md5:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// The message is part of the contract: it gives the dotted path from `arguments` down to the
// field, then what is wrong there.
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
  // Each refused row has a single problem, so the table does not depend on the order of the
  // checks. The maximum is inclusive, which is why 10 fails against 9, and a fraction such as 1.5
  // is reported as "number" where an integer is expected.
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
  // No result means the arguments are accepted, and `value_or` turns that into the empty text used
  // in the table.
  for (const auto& r : rows)
    EXPECT_EQ(check_against_schema(schema, r.arguments).value_or(""), r.problem) << r.arguments.dump();
}

// Strict parsing makes a mistyped fault definition fail loudly, where a lenient one would run a
// test without the fault it asked for.
TEST(fault_specs, refuse_unknown_fields_and_wrong_types) {
  struct row {
    json definition;
    bool accepted;
  };
  // A definition is one object or an array of them. `error` needs a `status` beside it and cannot
  // be combined with `body`, and numbers written as strings are refused. Both mismatch fields take
  // a boolean, not the name of a field.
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
