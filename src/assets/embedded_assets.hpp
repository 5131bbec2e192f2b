#pragma once

#include "assets/asset_table.hpp"

namespace quenra::assets {

// The front end compiled into this executable (generated at build time).
const asset_table& embedded_asset_table();

} // namespace quenra::assets
