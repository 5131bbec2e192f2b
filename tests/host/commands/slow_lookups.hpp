#pragma once

#include <chrono>

namespace quenra::test_support {

// Linked into a test executable, this replaces getaddrinfo for the whole process: a lookup of a
// name ending in ".slow.test" blocks inside getaddrinfo, as one stuck on a dead DNS server does,
// until released, and then finds nothing. Every other name goes to the system's own lookup.
namespace slow_lookups {

// Lookups blocked right now.
int held();
// Lookups that were released and have returned.
int returned();
// Waits until at least `count` lookups are blocked; false if that did not happen in `limit`.
bool wait_until_held(int count, std::chrono::milliseconds limit);
// Waits until at least `count` lookups have returned; false if that did not happen in `limit`.
bool wait_until_returned(int count, std::chrono::milliseconds limit);
// Lets every blocked lookup return. Later lookups block again.
void release_all();
// While false, nothing blocks (and every blocked lookup is let go). True at start.
void set_holding(bool holding);

} // namespace slow_lookups
} // namespace quenra::test_support
