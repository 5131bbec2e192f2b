#include "app/run.hpp"

// Arguments are ignored: the host's configuration is compiled in.
int main() {
  quenra::app::run();
  return 0;
}
