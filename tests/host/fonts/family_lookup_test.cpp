#include "fonts/family_lookup.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>

namespace quenra::fonts {
namespace {

struct config_deleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using config_ptr = std::unique_ptr<FcConfig, config_deleter>;

struct installed_font {
  std::string file;
  std::string family;
};

// Any font file of this machine, with its first family name.
std::optional<installed_font> some_installed_font() {
  if (!FcInit()) return std::nullopt;
  const FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetSystem);
  for (int index = 0; fonts && index < fonts->nfont; ++index) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    if (FcPatternGetString(fonts->fonts[index], FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(fonts->fonts[index], FC_FAMILY, 0, &family) == FcResultMatch) {
      const std::string name{reinterpret_cast<const char*>(family)};
      if (name.find_first_of("&<>") != std::string::npos) continue; // kept out of the XML below
      return installed_font{reinterpret_cast<const char*>(file), name};
    }
  }
  return std::nullopt;
}

// A configuration of its own: that one font and aliases of every binding to it.
config_ptr config_with(const installed_font& font) {
  const std::string xml = R"(<?xml version="1.0"?>
<fontconfig>
  <alias binding="same"><family>Quenra Same Alias</family><accept><family>)" +
                          font.family + R"(</family></accept></alias>
  <alias binding="strong"><family>Quenra Strong Alias</family><prefer><family>)" +
                          font.family + R"(</family></prefer></alias>
  <alias><family>Quenra Weak Alias</family><prefer><family>)" +
                          font.family + R"(</family></prefer></alias>
  <alias binding="same"><family>Helvetica</family><accept><family>)" +
                          font.family + R"(</family></accept></alias>
</fontconfig>)";
  config_ptr config{FcConfigCreate()};
  EXPECT_TRUE(FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue));
  EXPECT_TRUE(FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(font.file.c_str())));
  return config;
}

TEST(FamilyLookup, FindsWhatTheEngineWouldFind) {
  const std::optional<installed_font> font = some_installed_font();
  if (!font) GTEST_SKIP() << "no font is installed";
  const config_ptr config = config_with(*font);
  std::string shouted = font->family;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, bool> rows[] = {
      {font->family, true},
      {shouted, true},
      {"Quenra Same Alias", true},
      {"Quenra Strong Alias", true},
      // A weak alias is a default every name gets; the engine does not take its font.
      {"Quenra Weak Alias", false},
      {"No Such Family", false},
      // The engine tries Helvetica for Arial, not Times New Roman for Arial.
      {"Arial", true},
      {"Times", false},
  };
  for (const auto& [family, found] : rows) {
    EXPECT_EQ(engine_finds_family(config.get(), family), found) << family;
  }
}

} // namespace
} // namespace quenra::fonts
