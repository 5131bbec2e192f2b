/*
 * Turns a request's bytes into the library's request record and an answer back into bytes.
 * read_request splits the request line and the fields, decodes the path, hands the query to
 * read_query and takes what follows the blank line as the body. wants_close then reads the filled
 * record, and written_response is told through its close flag whether to offer keep-alive. Nothing
 * is kept between calls, so the functions share no state.
 */
#include "http_message.hpp"

#include <cctype>

namespace quenra::gateway {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs are cut at & and = before decoding, so an escaped %26 or %3D stays inside its name or
// value. "a=1&&b&c=x=y" gives a "1", b an empty value and c "x=y"; the empty pair is dropped.
void read_query(std::string_view query, httplib::Params& params) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      params.emplace(percent_decoded(pair.substr(0, eq), true),
                     eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1), true));
    }
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

const char* reason_phrase(int status) {
  switch (status) {
  case 100:
    return "Continue";
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 204:
    return "No Content";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 409:
    return "Conflict";
  case 413:
    return "Content Too Large";
  case 414:
    return "URI Too Long";
  case 421:
    return "Misdirected Request";
  case 429:
    return "Too Many Requests";
  case 500:
    return "Internal Server Error";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  default:
    // Unlisted codes get a phrase by range: 302 gives "OK", 418 "Client Error" and 505 "Server
    // Error".
    return status < 400 ? "OK" : status < 500 ? "Client Error" : "Server Error";
  }
}

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

} // namespace

std::string percent_decoded(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: "%2F" passes with i = 0 and size 3, while a trailing
    // "%2" is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes all three characters. The decoded byte is not
        // looked at again, so "%252F" becomes "%2F" and "%2B" stays a plus even when plus means
        // space.
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

bool read_request(std::string_view whole, httplib::Request& req) {
  auto header_end = whole.find("\r\n\r\n");
  if (header_end == std::string_view::npos) return false;
  // Keeps the line break that ends the last field, so each search for a line end below finds one.
  auto header = whole.substr(0, header_end + 2);
  auto line_end = header.find("\r\n");
  auto line = header.substr(0, line_end);
  auto first = line.find(' ');
  // A missing first space is passed on as npos, because searching from npos + 1 would start again
  // at 0.
  auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  req.method = std::string(line.substr(0, first));
  req.target = std::string(line.substr(first + 1, second - first - 1));
  req.version = std::string(line.substr(second + 1));
  std::string_view target = req.target;
  auto question = target.find('?');
  // The path is decoded only after the cut at the question mark, so an escaped %3F remains part of
  // the path.
  req.path = percent_decoded(target.substr(0, question), false);
  if (question != std::string_view::npos) read_query(target.substr(question + 1), req.params);

  for (auto at = line_end + 2; at < header.size();) {
    auto end = header.find("\r\n", at);
    auto field = header.substr(at, end - at);
    at = end + 2;
    auto colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    req.headers.emplace(std::string(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
  }
  req.body = std::string(whole.substr(header_end + 4));
  return true;
}

bool wants_close(const httplib::Request& req) {
  // A missing field reads as empty text, which leaves HTTP/1.1 open and closes HTTP/1.0.
  auto connection = req.get_header_value("Connection");
  if (same_text(connection, "close")) return true;
  return req.version == "HTTP/1.0" && !same_text(connection, "keep-alive");
}

std::string written_response(const httplib::Response& res, const httplib::Request& req, bool close,
                             const keep_alive_terms& terms) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_phrase(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) {
    // These three are written below from the real body size and the close decision; a handler's
    // own copy would appear twice or contradict them.
    if (same_text(name, "Content-Length") || same_text(name, "Connection") || same_text(name, "Keep-Alive")) continue;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  bool bodiless = has_no_body(res.status);
  // The length is written for HEAD too, giving the size of the body that is left out.
  if (!bodiless) out.append("Content-Length: ").append(std::to_string(res.body.size())).append("\r\n");
  if (close) {
    out.append("Connection: close\r\n");
  } else {
    out.append("Connection: Keep-Alive\r\n");
    out.append("Keep-Alive: timeout=")
        .append(std::to_string(terms.timeout_seconds))
        .append(", max=")
        .append(std::to_string(terms.max_requests))
        .append("\r\n");
  }
  out.append("\r\n");
  if (!bodiless && req.method != "HEAD") out.append(res.body);
  return out;
}

} // namespace quenra::gateway
