/*
 * Exercises the HTTP/1.1 code without a socket: post_request must write an exact text, and
 * answer_reader must parse answers that arrive in pieces. The helper read plays the connection,
 * feeding bytes until the reader is done or has failed and then, if asked, signalling the end of
 * the stream.
 */
#include "transfer/http1.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quenra::transfer {
namespace {

// Feeds `wire` in pieces of `step` bytes; answers the reader and the bytes it left unused.
std::pair<answer_reader, std::string> read(std::string_view wire, std::size_t step, bool end = false) {
  answer_reader reader;
  std::string left;
  for (std::size_t at = 0; at < wire.size() && reader.current() == answer_reader::state::more; at += step) {
    const std::string_view piece = wire.substr(at, step);
    const std::size_t used = reader.feed(piece);
    // feed answers how many bytes of this piece it used, so at + used is where the next answer
    // begins. A piece starting at 70 with 2 bytes used leaves everything from 72 on.
    if (reader.current() != answer_reader::state::more) left = std::string(wire.substr(at + used));
  }
  if (end) reader.end_of_stream();
  return {std::move(reader), left};
}

TEST(Http1, RequestCarriesHostHeadersAndLength) {
  EXPECT_EQ(post_request("/api/x", "127.0.0.1:8185", {{"Accept", "application/json"}}, "{}"),
            "POST /api/x HTTP/1.1\r\nHost: 127.0.0.1:8185\r\nAccept: application/json\r\nContent-Length: 2\r\n\r\n{}");
}

TEST(Http1, ReadsAnswersWhateverTheyAreCutInto) {
  struct framing {
    const char* name;
    std::string wire;
    int status;
    std::string reason;
    std::string body;
    bool keep_alive;
  };
  // In the chunked row hel and lo join to hello, while the chunk extension x=y and the trailer A:
  // b stay out of the body. HTTP/1.0 without a keep-alive header counts as closing, like
  // Connection: close.
  const framing cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: application/json\r\n\r\nhello", 200, "OK",
       "hello", true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nA: b\r\n\r\n",
       200, "OK", "hello", true},
      {"close", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 500,
       "Internal Server Error", "{}", false},
      {"no reason", "HTTP/1.1 204\r\n\r\n", 204, "", "", true},
      {"http/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, "OK", "x", false},
  };
  for (const auto& item : cases) {
    // Small steps cut through line ends, chunk sizes and bodies. The last step delivers the whole
    // answer as one piece, ending just where the extra text starts.
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, item.wire.size()}) {
      auto [reader, left] = read(item.wire + "HTTP/1.1 next", step);
      ASSERT_EQ(reader.current(), answer_reader::state::done) << item.name << " step " << step;
      EXPECT_EQ(reader.answer().status, item.status) << item.name;
      EXPECT_EQ(reader.answer().reason, item.reason) << item.name;
      EXPECT_EQ(reader.answer().body, item.body) << item.name;
      EXPECT_EQ(reader.answer().keep_alive, item.keep_alive) << item.name;
      EXPECT_EQ(left, "HTTP/1.1 next") << item.name << " step " << step;
    }
  }
}

TEST(Http1, HeaderNamesMatchInAnyCase) {
  auto [reader, left] = read("HTTP/1.1 200 OK\r\ncontent-TYPE:  application/json \r\ncontent-length: 0\r\n\r\n", 4);
  ASSERT_EQ(reader.current(), answer_reader::state::done);
  EXPECT_EQ(reader.answer().header("Content-Type"), "application/json");
}

TEST(Http1, AnswerWithoutLengthRunsToTheEndOfTheConnection) {
  // With neither a length nor chunks, only the end of the stream can finish the body, hence the
  // true. A connection that has ended cannot be kept.
  auto [reader, left] = read("HTTP/1.1 200 OK\r\n\r\npartial body", 5, true);
  ASSERT_EQ(reader.current(), answer_reader::state::done);
  EXPECT_EQ(reader.answer().body, "partial body");
  EXPECT_FALSE(reader.answer().keep_alive);
}

TEST(Http1, FailsOnBrokenOrOversizedAnswers) {
  const std::pair<const char*, std::string> cases[] = {
      {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"},
      {"cut head", "HTTP/1.1 200 OK\r\nContent-"},
      {"not http", "SSH-2.0-x\r\n\r\n"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"huge body", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(max_answer_body_bytes + 1) + "\r\n\r\n"},
      {"huge head", "HTTP/1.1 200 OK\r\nX: " + std::string(max_answer_header_bytes, 'a') + "\r\n\r\n"},
  };
  for (const auto& [name, wire] : cases) {
    // The end is signalled here as well, because a cut head or body is broken only once no more
    // bytes can come.
    auto [reader, left] = read(wire, 1000, true);
    EXPECT_EQ(reader.current(), answer_reader::state::failed) << name;
  }
}

} // namespace
} // namespace quenra::transfer
