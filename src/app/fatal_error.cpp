/*
 * Reports one last message and exits; the newline is joined on first so that text and line end go
 * out in one write.
 */
#include "app/fatal_error.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quenra::app {

void fatal_error(std::string_view message) {
  const std::string line = std::string{message} + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(fatal_exit_status);
}

} // namespace quenra::app
