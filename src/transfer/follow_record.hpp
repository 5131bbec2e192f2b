#pragma once

#include "transfer/steps.hpp"

#include <cstdint>
#include <string>

namespace quenra::transfer {

// Where a transfer stands, as follow reports it.
struct transfer_progress {
  bool upload = true;
  phase current = phase::begin;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  json receipt;           // an upload that is done
  std::string digest;     // a download that is done
  std::string error;      // a failed transfer
  bool resumable = false; // a failed transfer that resume_transfer may continue
};

// The answer to follow: {phase, done, total} and, at the end, the receipt (upload), the digest
// and length (download) or the error and whether the transfer may be resumed.
std::string follow_record(const transfer_progress& progress);

} // namespace quenra::transfer
