#pragma once

#include <string_view>

namespace quenra::assets {

// The content type an asset is served with, chosen by its extension.
std::string_view content_type_for(std::string_view key);

} // namespace quenra::assets
