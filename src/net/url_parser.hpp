#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenra::net {

// The parts of a parsed absolute URL that a connection needs. Path, query and fragment are kept
// for a URL with an authority other than file: (http, https, ...); for others they are consumed
// (they can never make it fail) but not kept.
struct url_record {
  std::string scheme;                  // lower case, without ':'
  std::string username;                // percent-encoded
  std::string password;                // percent-encoded
  std::optional<std::string> host;     // serialised; none for URLs without an authority
  std::optional<std::uint16_t> port;   // none when absent or equal to the scheme's default
  std::string path;                    // serialised and percent-encoded: "/" or "/a/b"; "" when not kept
  std::optional<std::string> query;    // percent-encoded, without '?'
  std::optional<std::string> fragment; // percent-encoded, without '#'
};

// Parses `input` as an absolute URL (no base) following the WHATWG URL Standard's basic URL
// parser. std::nullopt on failure.
std::optional<url_record> parse_absolute_url(std::string_view input);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace quenra::net
