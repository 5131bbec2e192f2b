/*
 * Checks the head of an HTTP/1.x request, decodes a chunked body and writes the request out again
 * in a plainer form. read_request_head keeps no state: it starts from the first byte on each call
 * and needs all the bytes received so far. If it reports chunked framing, chunked_decoder takes
 * the bytes after the head and does keep state between calls. rebuilt_request then joins head and
 * decoded body, using offsets noted while reading, and refusal_answer turns a refusal into a
 * complete response.
 */
#include "request_framing.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "cors.hpp"

namespace quenra::gateway {
namespace {

constexpr std::size_t max_chunk_line_bytes = 4096; // a size and its extensions

// Takes an unsigned char because isalnum is undefined for negative values, which a plain char
// above 0x7f may have.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c); });
}

// Compares without regard to case. The sizes are compared first because this form of std::equal
// would otherwise read past the end of a shorter b.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs but no CR, so a stray CR at the end of a header value is still there for
// the control character check.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls `each` with every trimmed element of a comma-separated field value.
template <class Each>
void for_each_element(std::string_view value, Each each) {
  // Empty elements are passed on as well: "a," gives "a" and "", and an empty value gives one
  // empty element. The callbacks rely on this to refuse them.
  while (true) {
    auto comma = value.find(',');
    each(trim(value.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// Starts from a fresh head, so nothing gathered before the refusal, such as offsets or the origin,
// travels with it.
request_head refused(int status, std::string reason) {
  request_head head;
  head.verdict = request_head::state::refused;
  head.status = status;
  head.reason = std::move(reason);
  return head;
}

std::string body_limit_text(std::size_t limit) {
  return "request body is over the limit of " + std::to_string(limit) + " bytes";
}

// The end of the line that starts at `from` (the offset of its LF), npos while it has not come;
// a LF without its CR is answered as `bare`.
std::size_t line_end(std::string_view bytes, std::size_t from, bool& bare) {
  auto lf = bytes.find('\n', from);
  // When the LF is the very first byte of the line there is no CR, and testing lf == from first
  // also avoids reading the byte before the start.
  bare = lf != std::string_view::npos && (lf == from || bytes[lf - 1] != '\r');
  return lf;
}

// The line must hold exactly two spaces. The target's length is tested before its characters, so
// an overlong target gets 414 even if it is also malformed. "GET / HTTP/2.0" is well formed and
// gets 505, while "GET / HTTP/x" gets 400.
bool request_line_ok(std::string_view line, int& status, std::string& reason, std::size_t max_target) {
  auto first = line.find(' ');
  auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    status = 400;
    reason = "malformed request line";
    return false;
  }
  auto method = line.substr(0, first);
  auto target = line.substr(first + 1, second - first - 1);
  auto version = line.substr(second + 1);
  if (target.size() > max_target) {
    status = 414;
    reason = "request target is over the limit of " + std::to_string(max_target) + " bytes";
    return false;
  }
  bool target_ok = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Refuses control characters, the space and DEL; bytes from 0x80 up pass, which works because
    // c was made unsigned.
    return u > 0x20 && u != 0x7f;
  });
  bool version_ok = version.size() == 8 && version.starts_with("HTTP/") && std::isdigit(version[5]) &&
                    version[6] == '.' && std::isdigit(version[7]);
  if (!is_token(method) || !target_ok || !version_ok) {
    status = 400;
    reason = "malformed request line";
    return false;
  }
  if (version[5] != '1') {
    status = 505;
    reason = "only HTTP/1.x is spoken here";
    return false;
  }
  return true;
}

// A target in absolute form: its authority and its path and query, or a refusal. Empty when the
// target is in another form.
struct absolute_form {
  bool is_absolute = false;
  std::string refusal;
  std::string authority, origin_form;
};

absolute_form read_absolute_target(std::string_view target) {
  auto scheme_end = target.find("://");
  if (target.starts_with('/') || scheme_end == std::string_view::npos || scheme_end == 0 ||
      !std::isalpha(static_cast<unsigned char>(target[0])) ||
      !std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(scheme_end), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return {};
  absolute_form form;
  form.is_absolute = true;
  if (!same_name(target.substr(0, scheme_end), "http")) {
    form.refusal = "only http request targets are served here";
    return form;
  }
  auto rest = target.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  form.authority = std::string(rest.substr(0, authority_end));
  if (form.authority.empty() || form.authority.find('@') != std::string::npos) {
    form.refusal = "the request target names no host, or a user";
    return form;
  }
  auto path = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  form.origin_form = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  return form;
}

} // namespace

// Answers a default head while the empty line has not arrived and no limit is passed, a refusal at
// the first broken rule, or a ready head with the framing of the body. Limits are also tested on
// unfinished lines, so input without line ends cannot make the caller collect bytes without bound.
request_head read_request_head(std::string_view bytes, const framing_limits& limits) {
  bool bare = false;
  auto first_end = line_end(bytes, 0, bare);
  if (bare) return refused(400, "a line ends without CR");
  if (first_end == std::string_view::npos) {
    // Room for a method and a version beside the longest target.
    if (bytes.size() > limits.max_target_bytes + 64)
      return refused(414, "request target is over the limit of " + std::to_string(limits.max_target_bytes) + " bytes");
    return {};
  }
  int status = 0;
  std::string reason;
  if (!request_line_ok(bytes.substr(0, first_end - 1), status, reason, limits.max_target_bytes))
    return refused(status, std::move(reason));
  // The request line has passed its check, so its last eight characters are known to be the
  // version.
  bool http10 = bytes.substr(0, first_end - 1).ends_with("HTTP/1.0");

  request_head head;
  // Relies on request_line_ok having found exactly two spaces; the offset and length count from
  // the start of bytes and are what rebuilt_request cuts by.
  auto target_start = bytes.find(' ') + 1;
  auto target = bytes.substr(target_start, bytes.find(' ', target_start) - target_start);
  if (auto form = read_absolute_target(target); form.is_absolute) {
    if (!form.refusal.empty()) return refused(400, std::move(form.refusal));
    head.absolute = request_head::absolute_target{target_start, target.size(), std::move(form.origin_form),
                                                  std::move(form.authority)};
  }
  std::size_t hosts = 0;
  bool has_length = false, has_coding = false;
  std::string length_text;
  std::vector<std::string> codings;
  std::size_t at = first_end + 1;
  for (;;) {
    auto end = line_end(bytes, at, bare);
    if (bare) return refused(400, "a line ends without CR");
    if (end == std::string_view::npos) {
      if (bytes.size() - at > limits.max_line_bytes)
        return refused(431, "a header line is over the limit of " + std::to_string(limits.max_line_bytes) + " bytes");
      if (bytes.size() > limits.max_header_bytes)
        return refused(431, "the header is over the limit of " + std::to_string(limits.max_header_bytes) + " bytes");
      return {};
    }
    // Counts up to the end of this line only, since bytes may already hold part of the body. In
    // the unfinished case above, all bytes belong to the header.
    if (end + 1 > limits.max_header_bytes)
      return refused(431, "the header is over the limit of " + std::to_string(limits.max_header_bytes) + " bytes");
    // Leaves out the CR: a line "Host: a" starting at 100 has its LF at 108, which gives 108 - 1 -
    // 100 = 7 characters. The CR check above guarantees that this never goes below zero.
    auto line = bytes.substr(at, end - 1 - at);
    auto line_start = at;
    at = end + 1;
    // at has already moved past the empty line, so header_size will include it.
    if (line.empty()) break;
    if (line.size() > limits.max_line_bytes)
      return refused(431, "a header line is over the limit of " + std::to_string(limits.max_line_bytes) + " bytes");
    // A leading blank would continue the previous line, whose value has already been dealt with.
    if (line.front() == ' ' || line.front() == '\t') return refused(400, "folded header lines are not accepted");
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return refused(400, "a header line has no colon");
    auto name = line.substr(0, colon);
    // A space is not a token character, so "Host :" is refused here as well.
    if (!is_token(name)) return refused(400, "malformed header name");
    auto value = trim(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\0' || c == '\r'; }))
      return refused(400, "a header value holds a control character");

    if (same_name(name, "host")) {
      ++hosts;
      // With an absolute target the authority replaces the Host value, so the line is marked for
      // removal and had_host records that one was sent.
      if (head.absolute) {
        // at points to the next line by now, so the noted length includes the CR and LF.
        head.handled_lines.emplace_back(line_start, at - line_start);
        head.absolute->had_host = true;
      }
    } else if (same_name(name, "content-length")) {
      bool ok = true;
      for_each_element(value, [&](std::string_view element) {
        bool digits = !element.empty() &&
                      std::all_of(element.begin(), element.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Compares as text, within one line and across repeated ones: "5, 5" passes, while "5, 6"
        // and "5, 05" are refused.
        if (!digits || (has_length && element != length_text)) ok = false;
        has_length = true;
        length_text = std::string(element);
      });
      if (!ok) return refused(400, "Content-Length must be one decimal number");
    } else if (same_name(name, "transfer-encoding")) {
      has_coding = true;
      for_each_element(value, [&](std::string_view element) { codings.emplace_back(element); });
      // The line is dropped from the rebuilt request, whose body is no longer chunked.
      head.handled_lines.emplace_back(line_start, at - line_start);
    } else if (same_name(name, "expect")) {
      if (!same_name(value, "100-continue")) return refused(417, "only \"Expect: 100-continue\" is understood");
      // HTTP/1.0 has no interim 100 answer, so the expectation is noted as false there; the line
      // is removed either way.
      head.expect_continue = !http10;
      head.handled_lines.emplace_back(line_start, at - line_start);
    } else if (same_name(name, "origin")) {
      head.origin = std::string(value);
    }
  }
  head.header_size = at;

  // The checks from here on need the whole header, because the fields may come in any order. A
  // missing Host is not refused here.
  if (hosts > 1) return refused(400, "more than one Host header");
  if (has_coding) {
    // Two statements about where the body ends cannot both be followed, so the request is refused
    // and neither is preferred.
    if (has_length) return refused(400, "both Content-Length and Transfer-Encoding");
    if (http10) return refused(400, "Transfer-Encoding in an HTTP/1.0 request");
    if (codings.empty() || !same_name(codings.back(), "chunked"))
      return refused(400, "chunked must be the last transfer coding");
    // With the final chunked removed, what is left decides the status: "chunked, chunked" is
    // malformed and gets 400, "gzip, chunked" is well formed but unsupported and gets 501.
    codings.pop_back();
    for (const auto& coding : codings)
      if (coding.empty() || same_name(coding, "chunked")) return refused(400, "malformed Transfer-Encoding");
    if (!codings.empty()) return refused(501, "only the chunked transfer coding is understood");
    head.body = body_framing::chunked;
  } else if (has_length) {
    // Too many digits is too big, whatever they say.
    auto digits = length_text.find_first_not_of('0');
    auto significant = digits == std::string::npos ? std::string_view{} : std::string_view(length_text).substr(digits);
    // Testing for more than 18 digits first keeps stoull from overflowing. The added "0" covers a
    // length of "0" or "000", where no significant digit is left.
    if (significant.size() > 18 || std::stoull("0" + std::string(significant)) > limits.max_body_bytes)
      return refused(413, body_limit_text(limits.max_body_bytes));
    head.body = body_framing::length;
    head.content_length = static_cast<std::size_t>(std::stoull("0" + std::string(significant)));
  }
  head.verdict = request_head::state::ready;
  return head;
}

// Hands taken back so that feed can refuse and return in one statement. Once m_step is no longer
// more, later calls to feed take nothing.
std::size_t chunked_decoder::refuse(int status, std::string reason, std::size_t taken) {
  m_step = step::refused;
  m_status = status;
  m_reason = std::move(reason);
  return taken;
}

// Returns how many bytes of raw were used; the caller must offer the unused rest again together
// with what follows, since an unfinished line is not stored here. "5\r\nhello\r\n0\r\n\r\n" is
// taken in steps of 3, 5, 2, 3 and 2 bytes, 15 in all. Bytes after the final empty line are left
// alone.
std::size_t chunked_decoder::feed(std::string_view raw) {
  std::size_t taken = 0;
  while (m_step == step::more) {
    auto rest = raw.substr(taken);
    switch (m_stage) {
    case stage::size_line:
    case stage::trailer: {
      bool bare = false;
      auto end = line_end(rest, 0, bare);
      if (bare) return refuse(400, "a chunk line ends without CR", taken);
      if (end == std::string_view::npos) {
        if (rest.size() > max_chunk_line_bytes) return refuse(400, "a chunk line is too long", taken);
        return taken;
      }
      auto line = rest.substr(0, end - 1);
      taken += end + 1;
      if (m_stage == stage::trailer) {
        // Trailer fields are read and dropped.
        if (line.empty()) {
          m_step = step::done;
          return taken;
        }
        // Adds up the lines over all calls, so many short trailer lines meet the limit just as one
        // long line does.
        m_trailer_bytes += end + 1;
        if (m_trailer_bytes > m_limits.max_header_bytes) return refuse(431, "the trailer is too long", taken);
        if (line.find(':') == std::string_view::npos) return refuse(400, "a trailer line has no colon", taken);
        continue;
      }
      if (line.size() > max_chunk_line_bytes) return refuse(400, "a chunk line is too long", taken);
      std::size_t size = 0, digits = 0;
      // Cannot wrap below zero, because each chunk size is held to the room left before any of its
      // data is appended.
      auto room = m_limits.max_body_bytes - m_body.size();
      for (; digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])); ++digits) {
        auto c = static_cast<unsigned char>(line[digits]);
        size = size * 16 + static_cast<std::size_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        // Tested after each digit, so a long row of digits is refused before size can grow far.
        // "1A" is read as 1, then 1 * 16 + 10 = 26.
        if (size > room) return refuse(413, body_limit_text(m_limits.max_body_bytes), taken);
      }
      auto extension = trim(line.substr(digits));
      // Blanks before an extension are allowed, so "1A ;x=y" passes and the extension is ignored,
      // while "1Ag" is refused.
      if (digits == 0 || (!extension.empty() && extension.front() != ';'))
        return refuse(400, "malformed chunk size", taken);
      // A chunk of size zero ends the data; it has no data part, so the trailer follows directly.
      if (size == 0) {
        m_stage = stage::trailer;
      } else {
        m_left = size;
        m_stage = stage::data;
      }
      break;
    }
    case stage::data: {
      // Takes what has arrived, up to the chunk's end; m_left carries the remainder over to the
      // next call.
      auto count = std::min(m_left, rest.size());
      m_body.append(rest.substr(0, count));
      m_left -= count;
      taken += count;
      if (m_left > 0) return taken;
      m_stage = stage::data_end;
      break;
    }
    case stage::data_end:
      // Waits until both bytes are there, because a lone CR cannot be judged yet.
      if (rest.size() < 2) return taken;
      if (rest.substr(0, 2) != "\r\n") return refuse(400, "chunk data is longer than its size", taken);
      taken += 2;
      m_stage = stage::size_line;
      break;
    }
  }
  return taken;
}

// header must be the same bytes the head was read from, cut to header_size, as the stored offsets
// count from its start. body is the decoded body.
std::string rebuilt_request(std::string_view header, const request_head& head, std::string_view body) {
  std::string out;
  out.reserve(header.size() + body.size() + 32);
  std::size_t at = 0;
  if (head.absolute) {
    out.append(header.substr(0, head.absolute->offset)).append(head.absolute->origin_form);
    at = head.absolute->offset + head.absolute->length;
  }
  // Copies the stretch before each handled line and jumps over the line. This works because the
  // lines were noted in reading order, so their offsets ascend.
  for (auto [offset, length] : head.handled_lines) {
    out.append(header.substr(at, offset - at));
    at = offset + length;
  }
  out.append(header.substr(at, header.size() - 2 - at)); // all but the empty line
  // Without any Host the request stays without one, and is refused for it.
  if (head.absolute && head.absolute->had_host) out.append("Host: ").append(head.absolute->authority).append("\r\n");
  // States the decoded size in place of the removed Transfer-Encoding line. A request that came
  // with Content-Length keeps its own line.
  if (head.body == body_framing::chunked)
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n");
  out.append(body);
  return out;
}

// Builds the whole response as text. A status without a case of its own, 400 among them, goes out
// with the text "Bad Request".
std::string refusal_answer(int status, std::string_view reason, std::string_view origin) {
  const char* text = "Bad Request";
  switch (status) {
  case 413:
    text = "Content Too Large";
    break;
  case 414:
    text = "URI Too Long";
    break;
  case 417:
    text = "Expectation Failed";
    break;
  case 431:
    text = "Request Header Fields Too Large";
    break;
  case 501:
    text = "Not Implemented";
    break;
  case 505:
    text = "HTTP Version Not Supported";
    break;
  default:
    break;
  }
  // The replace handler substitutes invalid UTF-8 in the reason; the default one would throw.
  std::string body = nlohmann::json{{"error", reason}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n";
  // After a refusal the end of the request is not known, so the connection cannot carry another
  // one and is announced as closing.
  out +=
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  // Without this header a browser would keep the error text from the calling page. Vary tells
  // caches that the answer depends on the origin.
  if (is_client_origin(origin)) out += "Access-Control-Allow-Origin: " + std::string(origin) + "\r\nVary: Origin\r\n";
  out += "\r\n" + body;
  return out;
}

} // namespace quenra::gateway
