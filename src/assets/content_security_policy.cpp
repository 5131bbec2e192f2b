/*
 * Copies a policy directive by directive and extends script-src with the digests it does not hold
 * yet. A base without script-src comes back without digests, since the directive is not created.
 */
#include "assets/content_security_policy.hpp"

#include <vector>

namespace quenra::assets {
namespace {

constexpr std::string_view directive_separator = "; ";
constexpr std::string_view script_directive = "script-src";

// The name must be followed by a space or the end, so "script-src-elem 'self'" does not count as
// script-src.
bool names_directive(std::string_view directive, std::string_view name) {
  return directive.starts_with(name) && (directive.size() == name.size() || directive[name.size()] == ' ');
}

// Compares whole space-separated tokens, so a source that is merely part of a longer one is not
// taken as present.
bool has_source(std::string_view directive, std::string_view source) {
  std::size_t start = 0;
  while (start <= directive.size()) {
    const std::size_t end = std::min(directive.find(' ', start), directive.size());
    if (directive.substr(start, end - start) == source) return true;
    start = end + 1;
  }
  return false;
}

} // namespace

std::string complete_policy(std::string_view base, std::span<const std::string_view> shell_digests,
                            std::span<const std::string_view> page_digests) {
  std::string out;
  std::size_t start = 0;
  while (start <= base.size()) {
    // For "a; b" the separator is found at 1, giving "a", and the next round starts at 3. The last
    // directive has no separator after it and ends the loop.
    const std::size_t found = base.find(directive_separator, start);
    const std::size_t end = found == std::string_view::npos ? base.size() : found;
    std::string directive{base.substr(start, end - start)};
    if (names_directive(directive, script_directive)) {
      for (const auto digests : {shell_digests, page_digests}) {
        for (const std::string_view digest : digests) {
          // The check runs against the directive as it grows, so a digest found in both lists is
          // added once.
          if (!has_source(directive, digest)) directive.append(" ").append(digest);
        }
      }
    }
    if (!out.empty()) out += directive_separator;
    out += directive;
    if (found == std::string_view::npos) break;
    start = end + directive_separator.size();
  }
  return out;
}

} // namespace quenra::assets
