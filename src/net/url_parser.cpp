/*
 * Splits an absolute URL into its parts with a state machine that looks at one code point per
 * turn. The loop advances the pointer after each turn, so a state that wants the next one to see
 * the same code point steps the pointer back first. Text gathers in buffer until a delimiter shows
 * what it was, and each state empties it before handing over to one that uses it. Path segments
 * are collected separately and joined at the end, which lets dot segments remove earlier ones.
 * Failures return at once, so a partly filled record never gets out.
 */
#include "net/url_parser.hpp"

#include "net/code_points.hpp"
#include "net/host_parser.hpp"

#include <vector>

namespace quenra::net {
namespace {

// Lies above the last code point, 0x10FFFF, so it cannot be mistaken for input text.
constexpr char32_t end_of_input = 0xFFFFFFFF;

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Strips leading and trailing C0 controls and spaces, and removes every tab and newline.
std::u32string preprocess(std::string_view input) {
  const std::u32string decoded = decode_utf8(input);
  std::size_t first = 0;
  std::size_t last = decoded.size();
  const auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
  while (first < last && is_c0_or_space(decoded[first])) ++first;
  while (last > first && is_c0_or_space(decoded[last - 1])) --last;
  std::u32string out;
  out.reserve(last - first);
  // Tabs and newlines go from the middle too, so a scheme broken across two lines is read as one
  // word. The parser's positions refer to this reduced text, not to the raw input.
  for (std::size_t i = first; i < last; ++i) {
    const char32_t c = decoded[i];
    if (c != U'\t' && c != U'\n' && c != U'\r') out.push_back(c);
  }
  return out;
}

bool is_windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == U':' || text[1] == U'|');
}

enum class state {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  query,
  fragment,
  done,
};

bool is_single_dot(std::string_view segment) { return segment == "." || segment == "%2e" || segment == "%2E"; }

bool is_double_dot(std::string_view segment) {
  if (segment.size() < 2) return false;
  // A dot is one character or the three of its percent-encoded form, so "..", ".%2e", "%2E." and
  // "%2e%2e" all match. The left test fails for a two-character segment not starting with '.', so
  // substr is never asked for a start beyond the end.
  const std::size_t first_end = segment.front() == '.' ? 1 : 3;
  return is_single_dot(segment.substr(0, first_end)) && is_single_dot(segment.substr(first_end));
}

} // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<url_record> parse_absolute_url(std::string_view raw_input) {
  const std::u32string input = preprocess(raw_input);
  url_record url;
  bool special = false;
  std::u32string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  state current = state::scheme_start;
  std::vector<std::string> segments;
  std::string segment;

  // Everything after the authority (path, query, fragment) cannot fail. It is kept for a URL with
  // an authority; a file: URL and an opaque path stop at the authority.
  for (std::size_t pointer = 0; current != state::done; ++pointer) {
    const char32_t c = pointer < input.size() ? input[pointer] : end_of_input;
    const auto remaining_starts_with = [&](char32_t expected) {
      return pointer + 1 < input.size() && input[pointer + 1] == expected;
    };
    const bool ends_authority = c == end_of_input || c == U'/' || c == U'?' || c == U'#' || (special && c == U'\\');
    switch (current) {
    case state::scheme_start:
      if (!is_ascii_alpha(c)) return std::nullopt; // no scheme and no base
      buffer.push_back(ascii_lower(c));
      current = state::scheme;
      break;

    case state::scheme:
      if (is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
        buffer.push_back(ascii_lower(c));
        break;
      }
      if (c != U':') return std::nullopt;
      url.scheme = encode_utf8(buffer);
      buffer.clear();
      special = is_special_scheme(url.scheme);
      if (url.scheme == "file") {
        current = state::file;
      } else if (special) {
        current = state::special_authority_slashes;
      } else if (remaining_starts_with(U'/')) {
        current = state::path_or_authority;
        ++pointer;
      } else {
        current = state::done; // opaque path
      }
      break;

    case state::special_authority_slashes:
      current = state::special_authority_ignore_slashes;
      if (c == U'/' && remaining_starts_with(U'/')) {
        ++pointer;
      } else {
        // Neither slash pair nor anything else is consumed here; the next state reads this code
        // point again.
        --pointer;
      }
      break;

    case state::special_authority_ignore_slashes:
      if (c != U'/' && c != U'\\') {
        current = state::authority;
        --pointer;
      }
      break;

    case state::path_or_authority:
      current = c == U'/' ? state::authority : state::done;
      break;

    case state::authority:
      if (c == U'@') {
        if (at_sign_seen) buffer.insert(0, U"%40");
        at_sign_seen = true;
        for (char32_t code_point : buffer) {
          // Only the first colon separates name from password; later ones become part of the
          // password. The flag outlives this loop, so text before a further '@' continues the
          // password.
          if (code_point == U':' && !password_token_seen) {
            password_token_seen = true;
            continue;
          }
          append_percent_encoded(password_token_seen ? url.password : url.username, code_point, encode_set::userinfo);
        }
        buffer.clear();
      } else if (ends_authority) {
        if (at_sign_seen && buffer.empty()) return std::nullopt;
        // Goes back to reread the text since the last '@' as the host. The extra 1 offsets the
        // loop's increment: with 4 code points buffered and the pointer at 11, it becomes 6 and
        // the next turn reads index 7. The buffer holds raw input here, as its "%40" additions are
        // cleared at each '@', so its size equals the distance.
        pointer -= buffer.size() + 1;
        buffer.clear();
        current = state::host;
      } else {
        buffer.push_back(c);
      }
      break;

    case state::host:
      // Colons inside brackets belong to an IPv6 address, as in "[::1]:80", where only the last
      // one starts the port.
      if (c == U':' && !inside_brackets) {
        if (buffer.empty()) return std::nullopt;
        url.host = parse_host(buffer, !special);
        if (!url.host) return std::nullopt;
        buffer.clear();
        current = state::port;
      } else if (ends_authority) {
        if (special && buffer.empty()) return std::nullopt;
        url.host = parse_host(buffer, !special);
        if (!url.host) return std::nullopt;
        buffer.clear();
        current = state::path_start;
        --pointer;
      } else {
        if (c == U'[') inside_brackets = true;
        if (c == U']') inside_brackets = false;
        buffer.push_back(c);
      }
      break;

    case state::port:
      if (is_ascii_digit(c)) {
        buffer.push_back(c);
      } else if (ends_authority) {
        if (!buffer.empty()) {
          unsigned long value = 0;
          for (char32_t digit : buffer) {
            value = value * 10 + (digit - U'0');
            // Checked after each digit, so value stays small however long the digit string is;
            // leading zeros do no harm.
            if (value > 65535) return std::nullopt;
          }
          if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
        }
        buffer.clear();
        current = state::path_start;
        --pointer;
      } else {
        return std::nullopt;
      }
      break;

    case state::file:
      url.host = "";
      current = (c == U'/' || c == U'\\') ? state::file_slash : state::done;
      break;

    case state::file_slash:
      current = (c == U'/' || c == U'\\') ? state::file_host : state::done;
      break;

    case state::file_host:
      if (c == end_of_input || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
        if (is_windows_drive_letter(buffer) || buffer.empty()) {
          current = state::done;
          break;
        }
        auto host = parse_host(buffer, false);
        if (!host) return std::nullopt;
        url.host = *host == "localhost" ? std::string() : *host;
        current = state::done;
      } else {
        buffer.push_back(c);
      }
      break;

    case state::path_start:
      if (special) {
        current = state::path;
        if (c != U'/' && c != U'\\') --pointer;
      } else if (c == U'?') {
        url.query.emplace();
        current = state::query;
      } else if (c == U'#') {
        url.fragment.emplace();
        current = state::fragment;
      } else if (c != end_of_input) {
        current = state::path;
        if (c != U'/') --pointer;
      }
      break;

    case state::path:
      if (c == end_of_input || c == U'/' || (special && c == U'\\') || c == U'?' || c == U'#') {
        const bool slash = c == U'/' || (special && c == U'\\');
        // Without a slash after it, a dot segment leaves an empty last segment to keep the
        // trailing slash: "/a/b/.." becomes "/a/", and "/a/./b" becomes "/a/b". At the root, ".."
        // has nothing to remove.
        if (is_double_dot(segment)) {
          if (!segments.empty()) segments.pop_back();
          if (!slash) segments.emplace_back();
        } else if (is_single_dot(segment)) {
          if (!slash) segments.emplace_back();
        } else {
          segments.push_back(segment);
        }
        segment.clear();
        if (c == U'?') {
          url.query.emplace();
          current = state::query;
        } else if (c == U'#') {
          url.fragment.emplace();
          current = state::fragment;
        }
      } else {
        append_percent_encoded(segment, c, encode_set::path);
      }
      break;

    case state::query:
      if (c == U'#' || c == end_of_input) {
        // Encoding waits until the whole query is read; the set depends on whether the scheme is
        // special.
        for (char32_t code_point : buffer) {
          append_percent_encoded(*url.query, code_point, special ? encode_set::special_query : encode_set::query);
        }
        buffer.clear();
        if (c == U'#') {
          url.fragment.emplace();
          current = state::fragment;
        }
      } else {
        buffer.push_back(c);
      }
      break;

    case state::fragment:
      if (c != end_of_input) append_percent_encoded(*url.fragment, c, encode_set::fragment);
      break;

    case state::done:
      break;
    }
    // As in the standard's loop: a run that leaves the pointer on the end of input is the last.
    if (pointer == input.size()) break;
  }
  for (const std::string& kept : segments) url.path += "/" + kept;
  return url;
}

} // namespace quenra::net
