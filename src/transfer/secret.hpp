#pragma once

#include <algorithm>
#include <string>

namespace quenra::transfer {

// Overwrites a secret's bytes before letting it go, so a freed buffer does not keep it.
inline void wipe_secret(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

} // namespace quenra::transfer
