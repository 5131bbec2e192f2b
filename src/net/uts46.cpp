/*
 * Turns a Unicode domain into its ASCII form. The text is mapped code point by code point,
 * normalized to NFC and only then split, so dots produced by mapping separate labels too. Labels
 * that are already Punycode are decoded and checked like the others, which lets the direction rule
 * see real text throughout. Non-ASCII labels are encoded last, and any failed step rejects the
 * whole domain.
 */
#include "net/uts46.hpp"

#include "net/idna_label_rules.hpp"
#include "net/idna_mapping_table.hpp"
#include "net/punycode.hpp"

#include <algorithm>
#include <vector>

namespace quenra::net::uts46 {
namespace {

constexpr std::u32string_view ace_prefix = U"xn--";

const idna::mapping_range& range_of(char32_t c) {
  const auto* end = idna::mapping_ranges + idna::mapping_range_count;
  // Finds the first range that starts after c; the one before it holds c. This needs a table
  // sorted by first whose first entry starts at 0, or after - 1 would point before the table.
  const auto* after = std::upper_bound(idna::mapping_ranges, end, c,
                                       [](char32_t value, const idna::mapping_range& r) { return value < r.first; });
  return *(after - 1);
}

std::optional<std::u32string> map(std::u32string_view domain) {
  std::u32string out;
  out.reserve(domain.size());
  for (char32_t c : domain) {
    const auto& range = range_of(c);
    switch (range.kind) {
    case idna::status::disallowed:
      return std::nullopt;
    case idna::status::ignored:
      break;
    case idna::status::mapped:
      out.append(idna::mapping_pool + range.offset, range.length);
      break;
    case idna::status::valid:
    case idna::status::deviation: // kept: processing is non-transitional
      out.push_back(c);
      break;
    }
  }
  return out;
}

std::vector<std::u32string> split_labels(std::u32string_view domain) {
  std::vector<std::u32string> labels;
  std::size_t start = 0;
  // Empty labels are kept: "a..b" gives "a", "" and "b", and "a." gives "a" and "", so joining
  // with dots restores the text.
  for (;;) {
    const std::size_t dot = domain.find(U'.', start);
    labels.emplace_back(domain.substr(start, dot == std::u32string_view::npos ? dot : dot - start));
    if (dot == std::u32string_view::npos) return labels;
    start = dot + 1;
  }
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

bool starts_with_ace_prefix(std::u32string_view label) { return label.substr(0, ace_prefix.size()) == ace_prefix; }

// The validity criteria, for a label that is already NFC unless it came from Punycode.
bool is_valid_label(std::u32string_view label, bool from_punycode) {
  // to_ascii normalizes before it splits, but text hidden in Punycode has not been through that
  // step, nor through map.
  if (from_punycode && !idna::is_nfc(label)) return false;
  if (starts_with_ace_prefix(label)) return false; // CheckHyphens off still refuses this
  if (label.find(U'.') != std::u32string_view::npos) return false;
  if (idna::begins_with_combining_mark(label)) return false;
  for (char32_t c : label) {
    const auto kind = range_of(c).kind;
    if (kind != idna::status::valid && kind != idna::status::deviation) return false;
  }
  return idna::joiners_allowed(label);
}

// Replaces an A-label by the text it encodes; std::nullopt when it is not a valid A-label.
std::optional<std::u32string> decode_a_label(std::u32string_view label) {
  // With only ASCII left, the narrowing to char below loses nothing.
  if (!is_ascii(label)) return std::nullopt;
  std::string encoded;
  for (char32_t c : label.substr(ace_prefix.size())) encoded.push_back(static_cast<char>(c));
  auto decoded = punycode::decode(encoded);
  // An empty or all-ASCII result would let one name hide behind another spelling.
  if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
  if (!is_valid_label(*decoded, true)) return std::nullopt;
  return decoded;
}

} // namespace

std::optional<std::string> to_ascii(std::u32string_view domain) {
  const auto mapped = map(domain);
  if (!mapped) return std::nullopt;
  std::vector<std::u32string> labels = split_labels(idna::to_nfc(*mapped));
  for (auto& label : labels) {
    if (starts_with_ace_prefix(label)) {
      auto decoded = decode_a_label(label);
      if (!decoded) return std::nullopt;
      // The decoded text replaces the label, so the direction check and the encoding below work on
      // it.
      label = std::move(*decoded);
    } else if (!is_valid_label(label, false)) {
      return std::nullopt;
    }
  }
  // Runs after the loop because one label with right-to-left text affects its neighbours.
  if (!idna::bidi_rule_holds(labels)) return std::nullopt;

  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back('.');
    if (is_ascii(labels[i])) {
      for (char32_t c : labels[i]) out.push_back(static_cast<char>(c));
      continue;
    }
    const auto encoded = punycode::encode(labels[i]);
    if (!encoded) return std::nullopt;
    out += "xn--" + *encoded;
  }
  return out;
}

} // namespace quenra::net::uts46
