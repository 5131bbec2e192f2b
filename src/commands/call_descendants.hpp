#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenra::commands {

// A child's process group ends with the call, but a descendant that left the group (setsid, say)
// would outlive it. So every child is started with an environment entry that names its call; the
// entry is inherited by whatever the child starts, in whatever group or session, and at the call's
// end every process that carries it is ended. Not covered: a descendant that empties or rewrites
// its own environment, and descendants left when the host itself is killed.

// The environment entry ("QUENRA_COMMAND_CALL=<host pid>.<n>") for a new call, unique in the host.
std::string new_call_mark();

// Whether `entry` is the mark entry of some call (the host hands its own mark to no child).
bool is_call_mark(std::string_view entry);

// Ends (SIGKILL) every process of this user whose environment holds `mark`, again until none is
// found or `max_rounds` scans have passed (a descendant may fork while it is being ended).
// Answers how many processes it ended.
inline constexpr int call_end_max_rounds = 8;
// Of each process's environment at most this much is read.
inline constexpr std::size_t environment_read_limit = std::size_t{256} << 10;
std::size_t end_call_descendants(std::string_view mark);

} // namespace quenra::commands
