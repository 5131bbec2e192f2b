#pragma once

#include "transfer/http1.hpp"

#include <string>

namespace quenra::transfer {

// The headers of every gateway call of a transfer: JSON both ways, and the token when there is
// one. The values are wiped when the list goes.
class call_headers {
public:
  explicit call_headers(const std::string& token);
  ~call_headers();
  call_headers(const call_headers&) = delete;
  call_headers& operator=(const call_headers&) = delete;

  const header_list& list() const { return m_list; }

private:
  header_list m_list;
};

} // namespace quenra::transfer
