#pragma once
// Where the next request on a connection ends, and whether its framing can be trusted
// (RFC 9112): read before any worker takes the request, so that only whole, well-framed
// requests reach one, and a bad or oversized one is refused at once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenra::gateway {

struct framing_limits {
  std::size_t max_header_bytes = 64 * 1024; // the whole header section
  std::size_t max_line_bytes = 8192;        // one field line (the HTTP library takes no longer one)
  std::size_t max_target_bytes = 8192;      // the request target (URL)
  std::size_t max_body_bytes = 1024 * 1024;
};

enum class body_framing { none, length, chunked };

// The header section of the next request, read without taking the request apart.
struct request_head {
  enum class state {
    incomplete, // the header section has not ended yet
    ready,      // it has, and its framing is sound
    refused,    // answer `status` with `reason` and close
  };
  state verdict = state::incomplete;
  int status = 0;
  std::string reason;
  std::size_t header_size = 0; // up to and including the empty line
  body_framing body = body_framing::none;
  std::size_t content_length = 0;
  bool expect_continue = false;
  std::string origin; // the Origin field, for the CORS header of a refusal
  // Field lines that the request must lose once the gate has dealt with them (Expect,
  // Transfer-Encoding, a Host that an absolute target overrides): offset and length, each with
  // its line break.
  std::vector<std::pair<std::size_t, std::size_t>> handled_lines;
  // A target in absolute form ("http://host:port/path"), handed on in origin form, with the
  // target's authority as the Host (RFC 9112 3.2.2), so the Host check applies to it.
  struct absolute_target {
    std::size_t offset = 0, length = 0; // of the target in the request line
    std::string origin_form;
    std::string authority;
    bool had_host = false;
  };
  std::optional<absolute_target> absolute;

  bool needs_rebuilding() const { return !handled_lines.empty() || absolute.has_value(); }
};

request_head read_request_head(std::string_view bytes, const framing_limits& limits);

// Decodes a chunked body as its bytes arrive; what it took may be dropped from the buffer.
class chunked_decoder {
public:
  enum class step { more, done, refused };

  explicit chunked_decoder(const framing_limits& limits) : m_limits(limits) {}

  // `raw`: body bytes not taken yet. Answers how many of them it took.
  std::size_t feed(std::string_view raw);
  step state() const { return m_step; }
  int status() const { return m_status; }
  const std::string& reason() const { return m_reason; }
  std::string& body() { return m_body; }

private:
  enum class stage { size_line, data, data_end, trailer };
  std::size_t refuse(int status, std::string reason, std::size_t taken);

  framing_limits m_limits;
  stage m_stage = stage::size_line;
  step m_step = step::more;
  std::size_t m_left = 0; // of the current chunk's data
  std::size_t m_trailer_bytes = 0;
  int m_status = 0;
  std::string m_reason;
  std::string m_body;
};

// The request as a worker will read it: the handled field lines left out, and for a decoded
// chunked body a Content-Length in their place, followed by the body.
std::string rebuilt_request(std::string_view header, const request_head& head, std::string_view body);

// A complete answer that the gate writes itself, always closing the connection.
std::string refusal_answer(int status, std::string_view reason, std::string_view origin);

} // namespace quenra::gateway
