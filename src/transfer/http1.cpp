/*
 * Writes HTTP/1.1 request heads and parses answers that arrive in pieces of any size. feed()
 * collects the head, parse_head() picks from it how the body is delimited, and feed() then moves
 * through the parts until the answer is done or failed. m_pending holds an unfinished head or line
 * between calls, and m_left counts the body bytes still due. feed() returns how many bytes it
 * used, so that the caller can keep the rest for the next answer. Once the stream closes,
 * end_of_stream() must be called, since some bodies end only there.
 */
#include "transfer/http1.hpp"

#include <algorithm>
#include <charconv>

namespace quenra::transfer {
namespace {

// Setting bit 0x20 folds ASCII case, so "Content-Length" equals "content-length".
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20) || x == y; });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Compares whole list items: "close" is found in "foo, Close" but not in "closed".
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (same_name(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

} // namespace

std::string post_request_head(std::string_view target, std::string_view host, const header_list& headers,
                              std::size_t body_bytes) {
  return request_head("POST", target, host, headers, body_bytes);
}

// Target, names and values are written as they are, so they must hold no line breaks.
// Content-Length is written even for an empty body, as 0.
std::string request_head(std::string_view method, std::string_view target, std::string_view host,
                         const header_list& headers, std::size_t body_bytes) {
  std::string text;
  text.reserve(256);
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n");
  for (const auto& [name, value] : headers) text.append(name).append(": ").append(value).append("\r\n");
  text.append("Content-Length: ").append(std::to_string(body_bytes)).append("\r\n\r\n");
  return text;
}

std::string post_request(std::string_view target, std::string_view host, const header_list& headers,
                         std::string_view body) {
  return post_request_head(target, host, headers, body.size()).append(body);
}

// The first match wins; a missing header and an empty one both give an empty view.
std::string_view http_answer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

// Returns 0 so that feed() can fail and return in one statement.
std::size_t answer_reader::fail(std::string message) {
  m_state = state::failed;
  m_error = std::move(message);
  return 0;
}

bool answer_reader::parse_head(std::string_view head) {
  // Status line: HTTP/1.x SP 3DIGIT [SP reason]
  const std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // "HTTP/1.1 200" is the shortest line accepted, at 12 characters: the minor version is at index
  // 7, the status at 9 to 11, and a reason starts at 13.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return false;
  const bool http10 = line[7] == '0';
  const auto [end, error] = std::from_chars(line.data() + 9, line.data() + 12, m_answer.status);
  if (error != std::errc{} || end != line.data() + 12 || m_answer.status < 100) return false;
  m_answer.reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t next = rest.find("\r\n");
    const std::string_view field = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 2);
    if (field.empty()) continue;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    m_answer.headers.emplace_back(std::string(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
  }
  const std::string_view connection = m_answer.header("Connection");
  // HTTP/1.0 closes unless told to stay open, and HTTP/1.1 stays open unless told to close.
  m_answer.keep_alive = http10 ? has_token(connection, "keep-alive") : !has_token(connection, "close");
  // Tested before Content-Length, so a chunked answer ignores any length it also names.
  if (has_token(m_answer.header("Transfer-Encoding"), "chunked")) {
    m_part = part::chunk_size;
    return true;
  }
  const std::string_view length = trim(m_answer.header("Content-Length"));
  if (m_answer.status == 204 || m_answer.status == 304 || m_answer.status < 200) {
    m_left = 0;
    m_part = part::fixed;
  } else if (!length.empty()) {
    const auto [at, bad] = std::from_chars(length.data(), length.data() + length.size(), m_left);
    // The whole value must be digits: "12" passes, "12a" fails.
    if (bad != std::errc{} || at != length.data() + length.size()) return false;
    m_part = part::fixed;
  } else {
    // Only the end of the connection marks the end of this body, so the connection cannot serve
    // another answer.
    m_answer.keep_alive = false;
    m_part = part::to_end;
  }
  return true;
}

std::size_t answer_reader::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (m_state == state::more && used < bytes.size()) {
    const std::string_view rest = bytes.substr(used);
    switch (m_part) {
    case part::head: {
      // Only the new bytes are searched, with three of the old ones for a split "\r\n\r\n".
      const std::size_t from = m_pending.size() < 3 ? 0 : m_pending.size() - 3;
      // One byte more than the limit may be taken, so that an oversized head shows. The
      // subtraction cannot wrap, because a longer m_pending has already failed.
      const std::size_t take = std::min(rest.size(), max_answer_header_bytes + 1 - m_pending.size());
      m_pending.append(rest.substr(0, take));
      const std::size_t end = m_pending.find("\r\n\r\n", from);
      if (end == std::string::npos) {
        if (m_pending.size() > max_answer_header_bytes) return fail("answer header too large");
        used += take;
        break;
      }
      // Bytes after the blank line belong to the body and stay unused. With 10 bytes pending, 50
      // taken and the head ending at 40, 20 are surplus and used grows by 30.
      used += take - (m_pending.size() - (end + 4));
      m_pending.resize(end + 4);
      // The last field keeps its line break and the blank line is left off.
      if (!parse_head(std::string_view(m_pending).substr(0, end + 2))) return fail("malformed answer header");
      m_pending.clear();
      if (m_part == part::fixed) {
        // Checked before reserve(), so a huge announced length allocates nothing.
        if (m_left > max_answer_body_bytes) return fail("answer too large");
        m_answer.body.reserve(m_left);
        // An empty body must finish here, since no further byte may come to drive the loop.
        if (m_left == 0) m_state = state::done;
      }
      break;
    }
    case part::fixed:
    case part::chunk_data: {
      const std::size_t take = std::min(rest.size(), m_left);
      m_answer.body.append(rest.substr(0, take));
      used += take;
      m_left -= take;
      if (m_left == 0) {
        if (m_part == part::fixed) {
          m_state = state::done;
        } else {
          // The line break after the data is not counted in the chunk's size and is read as a line
          // of its own.
          m_part = part::chunk_data_end;
        }
      }
      break;
    }
    case part::chunk_size:
    case part::chunk_data_end:
    case part::trailer: {
      const std::size_t newline = rest.find('\n');
      const std::size_t take = newline == std::string_view::npos ? rest.size() : newline + 1;
      m_pending.append(rest.substr(0, take));
      used += take;
      // Caps a size line, the end of a chunk or a trailer line at 1024 bytes, even when its
      // newline never comes.
      if (m_pending.size() > 1024) return fail("malformed chunked answer");
      if (newline == std::string_view::npos) break;
      const std::string_view line = trim(std::string_view(m_pending).substr(0, m_pending.size() - 1));
      if (m_part == part::chunk_data_end) {
        if (!line.empty()) return fail("malformed chunked answer");
        m_part = part::chunk_size;
      } else if (m_part == part::trailer) {
        // Trailer fields are read and dropped until an empty line ends the answer.
        if (line.empty()) m_state = state::done;
      } else {
        const std::string_view digits = line.substr(0, line.find(';'));
        // Sizes are hexadecimal and anything after ";" is ignored: "1a;x=1" means 26 bytes. A size
        // of 0 leads to the trailer.
        const auto [at, bad] = std::from_chars(digits.data(), digits.data() + digits.size(), m_left, 16);
        if (digits.empty() || bad != std::errc{} || at != digits.data() + digits.size()) {
          return fail("malformed chunked answer");
        }
        if (m_answer.body.size() + m_left > max_answer_body_bytes) return fail("answer too large");
        m_part = m_left == 0 ? part::trailer : part::chunk_data;
      }
      // Cleared only now, because line and digits point into m_pending.
      m_pending.clear();
      break;
    }
    case part::to_end:
      if (m_answer.body.size() + rest.size() > max_answer_body_bytes) return fail("answer too large");
      m_answer.body.append(rest);
      used += rest.size();
      break;
    }
  }
  return used;
}

void answer_reader::end_of_stream() {
  if (m_state != state::more) return;
  // A body without a stated length is complete when the stream closes; in any other part the
  // answer was cut short.
  if (m_part == part::to_end) {
    m_state = state::done;
  } else {
    fail("connection closed before the answer ended");
  }
}

} // namespace quenra::transfer
