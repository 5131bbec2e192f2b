/*
 * Answers whether a family name leads to an installed font by letting fontconfig expand the name,
 * then scanning the font sets the configuration holds. engine_finds_family tries the name as
 * given, then its entry in the alternates table. Each attempt goes through finds_name, which hands
 * the list built by strong_names to some_font_has_family. No result is kept between calls, so
 * every call repeats the substitution and the scan.
 */
#include "fonts/family_lookup.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quenra::fonts {
namespace {

// The engine tries these when a name finds nothing, in both directions.
constexpr std::array<std::pair<const char*, const char*>, 3> engine_alternates = {{
    {"arial", "helvetica"},
    {"courier", "courier new"},
    {"times", "times new roman"},
}};

struct pattern_deleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};

// fontconfig's own comparison of family names.
bool same_family(const char* a, const char* b) {
  return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a), reinterpret_cast<const FcChar8*>(b)) == 0;
}

// The name and every name the configuration binds to it strongly.
std::vector<std::string> strong_names(FcConfig* config, const std::string& family) {
  std::unique_ptr<FcPattern, pattern_deleter> pattern{FcPatternCreate()};
  // The name itself is in the list from the start, so a fontconfig failure below loses only the
  // aliases.
  std::vector<std::string> names{family};
  if (!pattern) return names;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return names;
  FcValue value;
  FcValueBinding binding;
  for (int id = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, id, &value, &binding) == FcResultMatch; ++id) {
    if (value.type == FcTypeString && binding != FcValueBindingWeak) {
      // The string belongs to the pattern, which is destroyed on return, so the list needs its own
      // copy.
      names.emplace_back(reinterpret_cast<const char*>(value.u.s));
    }
  }
  return names;
}

bool some_font_has_family(FcConfig* config, const std::vector<std::string>& names) {
  for (const FcSetName set_name : {FcSetSystem, FcSetApplication}) {
    const FcFontSet* fonts = FcConfigGetFonts(config, set_name);
    // A set can be null, for example when the application has added no fonts.
    if (!fonts) continue;
    for (int index = 0; index < fonts->nfont; ++index) {
      FcChar8* font_family = nullptr;
      for (int id = 0; FcPatternGetString(fonts->fonts[index], FC_FAMILY, id, &font_family) == FcResultMatch; ++id) {
        for (const std::string& name : names) {
          if (same_family(reinterpret_cast<const char*>(font_family), name.c_str())) return true;
        }
      }
    }
  }
  return false;
}

bool finds_name(FcConfig* config, const std::string& family) {
  return some_font_has_family(config, strong_names(config, family));
}

} // namespace

bool engine_finds_family(FcConfig* config, std::string_view family) {
  const std::string name{family};
  if (finds_name(config, name)) return true;
  // Going through finds_name limits this to one swap: if "Arial" finds nothing itself, the first
  // pair tries "helvetica" and goes no further.
  for (const auto& [one, other] : engine_alternates) {
    if (same_family(name.c_str(), one) && finds_name(config, other)) return true;
    if (same_family(name.c_str(), other) && finds_name(config, one)) return true;
  }
  return false;
}

} // namespace quenra::fonts
