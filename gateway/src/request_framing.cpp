#include "request_framing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quenra::gateway {
namespace {

bool is_named(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::string_view value_of(std::string_view line, std::size_t name_size) {
  auto value = line.substr(name_size + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

} // namespace

request_extent measure_request(std::string_view bytes, std::size_t max_header_bytes, std::size_t max_body_bytes) {
  constexpr std::string_view header_end = "\r\n\r\n";
  auto end = bytes.substr(0, max_header_bytes).find(header_end);
  if (end == std::string_view::npos)
    return {bytes.size() >= max_header_bytes ? request_extent::state::oversized : request_extent::state::incomplete};
  std::size_t header_size = end + header_end.size();

  std::size_t body_size = 0;
  auto header = bytes.substr(0, end);
  auto first_break = header.find("\r\n");
  auto lines = first_break == std::string_view::npos ? std::string_view{} : header.substr(first_break + 2);
  while (!lines.empty()) {
    auto line_end = lines.find("\r\n");
    auto line = lines.substr(0, line_end);
    lines = line_end == std::string_view::npos ? std::string_view{} : lines.substr(line_end + 2);
    if (is_named(line, "transfer-encoding") || is_named(line, "expect")) return {request_extent::state::hand_over};
    if (!is_named(line, "content-length")) continue;
    auto value = value_of(line, std::string_view("content-length").size());
    std::size_t length = 0;
    auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc{} || stop != value.data() + value.size() || length > max_body_bytes)
      return {request_extent::state::hand_over};
    body_size = length;
  }
  std::size_t total = header_size + body_size;
  return {bytes.size() >= total ? request_extent::state::complete : request_extent::state::awaiting_body, total};
}

} // namespace quenra::gateway
