#include "composition/run.hpp"

// Arguments are ignored: the host's configuration is compiled in.
int main() {
  quenra::run();
  return 0;
}
