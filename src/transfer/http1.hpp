#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenra::transfer {

// Bounds of one gateway answer: a chunk's answer is about 22 KiB, every other one far smaller.
inline constexpr std::size_t max_answer_header_bytes = 65536;
inline constexpr std::size_t max_answer_body_bytes = 4 * 1024 * 1024;

using header_list = std::vector<std::pair<std::string, std::string>>;

// A keep-alive POST of a JSON body. `host` is the Host header's value.
std::string post_request(std::string_view target, std::string_view host, const header_list& headers,
                         std::string_view body);
// The same request's head alone, for a body of `body_bytes` sent after it from where it lies.
std::string post_request_head(std::string_view target, std::string_view host, const header_list& headers,
                              std::size_t body_bytes);
// The head of a request of any method, with a Content-Length of `body_bytes`.
std::string request_head(std::string_view method, std::string_view target, std::string_view host,
                         const header_list& headers, std::size_t body_bytes);

struct http_answer {
  int status = 0;
  std::string reason;
  header_list headers;
  std::string body;
  bool keep_alive = true; // false: the server closes the connection after this answer

  // The first header of that name (any case), or empty.
  std::string_view header(std::string_view name) const;
};

// Reads one answer from the bytes as they arrive: fixed length, chunked, or up to the end of the
// connection. Bounded by max_answer_header_bytes and max_answer_body_bytes.
class answer_reader {
public:
  enum class state { more, done, failed };

  // Takes the next bytes; answers how many were used (the rest belongs to a later answer).
  std::size_t feed(std::string_view bytes);
  // The connection ended: completes an answer that runs to the end, or fails.
  void end_of_stream();

  state current() const { return m_state; }
  const std::string& error() const { return m_error; }
  http_answer& answer() { return m_answer; }

private:
  enum class part { head, fixed, chunk_size, chunk_data, chunk_data_end, trailer, to_end };
  std::size_t fail(std::string message);
  bool parse_head(std::string_view head);

  state m_state = state::more;
  part m_part = part::head;
  std::string m_pending; // unparsed bytes of the head, a chunk size or trailer line
  std::size_t m_left = 0;
  std::string m_error;
  http_answer m_answer;
};

} // namespace quenra::transfer
