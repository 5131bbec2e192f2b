#pragma once

#include <cstddef>
#include <string>

namespace quenra::transfer {

// Overwrites a secret's bytes before letting it go, so a freed buffer does not keep it. The
// stores go through a volatile pointer: the string is about to be cleared, and plain stores to
// bytes nobody reads again may be dropped by the optimiser.
inline void wipe_secret(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
  secret.clear();
}

} // namespace quenra::transfer
