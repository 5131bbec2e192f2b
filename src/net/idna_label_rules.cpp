/*
 * Tests labels against Unicode character properties taken from libunistring: normal form, a
 * leading combining mark, the context of zero-width joiners, and text direction. Most checks look
 * at one label alone, but bidi_rule_holds needs all labels of a domain together, since
 * right-to-left text in one puts the others under the rule as well. Labels are UTF-32, so one
 * element is one code point and neighbours are found by plain indexing. Nothing is kept between
 * calls.
 */
#include "net/idna_label_rules.hpp"

#include <unictype.h>
#include <uninorm.h>

#include <cstdlib>
#include <memory>

namespace quenra::net::idna {
namespace {

// u32_normalize returns a malloc buffer when given no result buffer, so to_nfc must release it
// with free, not delete.
struct malloc_free {
  void operator()(std::uint32_t* text) const { std::free(text); }
};

constexpr char32_t zero_width_non_joiner = 0x200C;
constexpr char32_t zero_width_joiner = 0x200D;

bool follows_virama(std::u32string_view label, std::size_t index) {
  return index > 0 && uc_combining_class(label[index - 1]) == UC_CCC_VR;
}

// Skips transparent code points from `index` in `step` direction; the joining type of the first
// other code point, or U (non-joining) at the label's edge.
int joining_type_beyond(std::u32string_view label, std::size_t index, int step) {
  // The signed index lets a backward walk end at -1. A start past the last code point, as for a
  // joiner that ends the label, skips the loop and gives U.
  for (auto i = static_cast<std::ptrdiff_t>(index); i >= 0 && i < static_cast<std::ptrdiff_t>(label.size());
       i += step) {
    const int type = uc_joining_type(label[static_cast<std::size_t>(i)]);
    if (type != UC_JOINING_TYPE_T) return type;
  }
  return UC_JOINING_TYPE_U;
}

bool non_joiner_allowed(std::u32string_view label, std::size_t index) {
  if (follows_virama(label, index)) return true;
  if (index == 0) return false;
  const int before = joining_type_beyond(label, index - 1, -1);
  const int after = joining_type_beyond(label, index + 1, +1);
  // Example: a dual-joining letter, a transparent mark, the non-joiner, then a right-joining
  // letter give D before and R after, so it is allowed.
  return (before == UC_JOINING_TYPE_L || before == UC_JOINING_TYPE_D) &&
         (after == UC_JOINING_TYPE_R || after == UC_JOINING_TYPE_D);
}

bool is_right_to_left(int bidi) { return bidi == UC_BIDI_R || bidi == UC_BIDI_AL; }

bool label_satisfies_bidi_rule(std::u32string_view label) {
  const int first = uc_bidi_class(label.front());
  // The first code point sets the direction for the whole label, so one that starts with a digit
  // fails here.
  if (first != UC_BIDI_L && !is_right_to_left(first)) return false;
  const bool right_to_left = is_right_to_left(first);
  bool has_european_number = false;
  bool has_arabic_number = false;
  for (char32_t c : label) {
    const int bidi = uc_bidi_class(c);
    has_european_number = has_european_number || bidi == UC_BIDI_EN;
    has_arabic_number = has_arabic_number || bidi == UC_BIDI_AN;
    const bool common = bidi == UC_BIDI_EN || bidi == UC_BIDI_ES || bidi == UC_BIDI_CS || bidi == UC_BIDI_ET ||
                        bidi == UC_BIDI_ON || bidi == UC_BIDI_BN || bidi == UC_BIDI_NSM;
    const bool allowed = common || (right_to_left ? is_right_to_left(bidi) || bidi == UC_BIDI_AN : bidi == UC_BIDI_L);
    if (!allowed) return false;
  }
  if (right_to_left && has_european_number && has_arabic_number) return false;
  // Trailing nonspacing marks do not count as the label's ending; the class before them decides.
  std::size_t end = label.size();
  while (end > 0 && uc_bidi_class(label[end - 1]) == UC_BIDI_NSM) --end;
  if (end == 0) return false;
  const int last = uc_bidi_class(label[end - 1]);
  if (right_to_left) return is_right_to_left(last) || last == UC_BIDI_EN || last == UC_BIDI_AN;
  return last == UC_BIDI_L || last == UC_BIDI_EN;
}

} // namespace

std::u32string to_nfc(std::u32string_view text) {
  if (text.empty()) return {};
  std::size_t length = 0;
  const std::unique_ptr<std::uint32_t, malloc_free> normalized(
      u32_normalize(UNINORM_NFC, reinterpret_cast<const std::uint32_t*>(text.data()), text.size(), nullptr, &length));
  if (!normalized) throw std::bad_alloc();
  return std::u32string(reinterpret_cast<const char32_t*>(normalized.get()), length);
}

bool is_nfc(std::u32string_view label) { return to_nfc(label) == label; }

bool begins_with_combining_mark(std::u32string_view label) {
  return !label.empty() && uc_is_general_category(label.front(), UC_CATEGORY_M);
}

bool joiners_allowed(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == zero_width_non_joiner && !non_joiner_allowed(label, i)) return false;
    if (label[i] == zero_width_joiner && !follows_virama(label, i)) return false;
  }
  return true;
}

bool bidi_rule_holds(const std::vector<std::u32string>& labels) {
  bool bidi_domain = false;
  for (const auto& label : labels) {
    for (char32_t c : label) {
      const int bidi = uc_bidi_class(c);
      bidi_domain = bidi_domain || is_right_to_left(bidi) || bidi == UC_BIDI_AN;
    }
  }
  if (!bidi_domain) return true;
  for (const auto& label : labels) {
    // Empty labels are skipped because label_satisfies_bidi_rule reads front().
    if (!label.empty() && !label_satisfies_bidi_rule(label)) return false;
  }
  return true;
}

} // namespace quenra::net::idna
