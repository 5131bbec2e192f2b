/*
 * Replaces getaddrinfo for the test executable and parks lookups of ".slow.test" names on one
 * process-wide gate. A parked lookup waits until the gate's generation changes, which release_all
 * and set_holding bring about, and then reports that the name is unknown. Tests follow its
 * progress through the held and returned counts, which share the gate's mutex and condition
 * variable with the generation.
 */
#include "slow_lookups.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace quenra::test_support::slow_lookups {
namespace {

struct gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Grows with every release; a waiting lookup leaves once it differs from the value it saw on
  // entry.
  std::uint64_t generation = 0;
  int held = 0;
  int returned = 0;
  bool holding = true;
};

// Never destroyed: a lookup may still be blocked in it while the process exits.
gate& the_gate() {
  static gate* instance = new gate;
  return *instance;
}

// Returns at once, counting nothing, while holding is off.
void hold() {
  gate& g = the_gate();
  std::unique_lock lock(g.mutex);
  if (!g.holding) return;
  // Remembering the generation frees just the lookups already waiting: one that enters at 5 leaves
  // when a release makes it 6, while one that enters at 6 waits for the next release.
  const std::uint64_t entered = g.generation;
  ++g.held;
  g.changed.notify_all();
  g.changed.wait(lock, [&] { return g.generation != entered; });
  --g.held;
  ++g.returned;
  g.changed.notify_all();
}

// The predicate runs with the gate's mutex held, so it must read the fields directly; held() or
// returned() would lock the mutex again.
template <class Predicate>
bool wait_for(std::chrono::milliseconds limit, Predicate done) {
  gate& g = the_gate();
  std::unique_lock lock(g.mutex);
  return g.changed.wait_for(lock, limit, [&] { return done(g); });
}

} // namespace

int held() {
  const std::lock_guard lock(the_gate().mutex);
  return the_gate().held;
}

int returned() {
  const std::lock_guard lock(the_gate().mutex);
  return the_gate().returned;
}

bool wait_until_held(int count, std::chrono::milliseconds limit) {
  return wait_for(limit, [count](const gate& g) { return g.held >= count; });
}

bool wait_until_returned(int count, std::chrono::milliseconds limit) {
  return wait_for(limit, [count](const gate& g) { return g.returned >= count; });
}

void release_all() {
  gate& g = the_gate();
  const std::lock_guard lock(g.mutex);
  ++g.generation;
  g.changed.notify_all();
}

void set_holding(bool holding) {
  gate& g = the_gate();
  const std::lock_guard lock(g.mutex);
  g.holding = holding;
  // Raised when turning holding on as well, so either call frees the lookups blocked so far.
  ++g.generation;
  g.changed.notify_all();
}

} // namespace quenra::test_support::slow_lookups

// Interposes the C library's getaddrinfo for everything linked into this executable.
extern "C" int getaddrinfo(const char* name, const char* service, const struct addrinfo* hints,
                           struct addrinfo** found) {
  constexpr std::string_view slow_suffix = ".slow.test";
  if (name != nullptr && std::string_view(name).ends_with(slow_suffix)) {
    quenra::test_support::slow_lookups::hold();
    return EAI_NONAME;
  }
  using lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  // RTLD_NEXT skips this definition and finds the C library's; looked up once, on the first
  // ordinary name.
  static const auto system_lookup = reinterpret_cast<lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return system_lookup(name, service, hints, found);
}
