#pragma once
// One request as the gate hands it over (header and whole body, framing already checked), read
// into the HTTP library's request record; and an answer written out as bytes.
#include <cstddef>
#include <string>
#include <string_view>

#include <httplib.h>

namespace quenra::gateway {

// False when the request line or a field line cannot be read (the gate has checked them, so
// only a request it did not look at can fail here).
bool read_request(std::string_view whole, httplib::Request& req);

// Whether the client asked to close after this request (Connection: close, or HTTP/1.0
// without keep-alive).
bool wants_close(const httplib::Request& req);

struct keep_alive_terms {
  int timeout_seconds = 5;
  std::size_t max_requests = 100000;
};

// Status line, the answer's fields, its length and connection fields, then its body (left out
// for HEAD).
std::string written_response(const httplib::Response& res, const httplib::Request& req, bool close,
                             const keep_alive_terms& terms);

// "%2F" and the like in a path or query part; a malformed escape stays as written.
std::string percent_decoded(std::string_view text, bool plus_is_space);

} // namespace quenra::gateway
