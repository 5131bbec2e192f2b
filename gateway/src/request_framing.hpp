#pragma once
// How much of a connection's bytes make up the next whole request, without parsing it.
#include <cstddef>
#include <string_view>

namespace quenra::gateway {

struct request_extent {
  enum class state {
    incomplete,    // the header has not ended yet
    complete,      // `size` bytes hold the whole request, body included
    awaiting_body, // the header ended; the body needs `size` bytes in all
    hand_over,     // the server reads the rest itself (chunked body, Expect, body over the limit, bad length)
    oversized,     // the header is over the limit without ending
  };
  state verdict = state::incomplete;
  std::size_t size = 0;
};

request_extent measure_request(std::string_view bytes, std::size_t max_header_bytes, std::size_t max_body_bytes);

} // namespace quenra::gateway
