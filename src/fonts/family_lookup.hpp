#pragma once

#include <fontconfig/fontconfig.h>

#include <string_view>

namespace quenra::fonts {

// Whether the web engine can find an installed font for `family` through fontconfig, judged the
// way it looks a name up: some font's family (any of its names, ignoring case) is the name, a
// name the configuration binds to it strongly (an alias with binding "same" or "strong"; weak
// bindings are the defaults every name gets, which the engine does not count), or the engine's
// own alternate for a few common names (Arial and Helvetica, Courier and Courier New, Times and
// Times New Roman). It may answer yes where the engine would still refuse the font, never the
// other way round. `config` is a loaded configuration (fontconfig's current one when null).
bool engine_finds_family(FcConfig* config, std::string_view family);

} // namespace quenra::fonts
