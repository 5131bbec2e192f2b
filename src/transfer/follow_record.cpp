/*
 * Builds the JSON text that reports a transfer's progress, adding fields only once it is done or
 * has failed.
 */
#include "transfer/follow_record.hpp"

namespace quenra::transfer {

std::string follow_record(const transfer_progress& progress) {
  json answer;
  answer["phase"] = phase_name(progress.current);
  answer["done"] = progress.done;
  answer["total"] = progress.total;
  if (progress.current == phase::done) {
    if (progress.upload) {
      answer["receipt"] = progress.receipt;
    } else {
      answer["digest"] = progress.digest;
      // A finished download's length is its total; an upload carries its receipt instead.
      answer["length"] = progress.total;
    }
  }
  if (progress.current == phase::failed) {
    answer["error"] = progress.error;
    answer["resumable"] = progress.resumable;
  }
  return answer.dump();
}

} // namespace quenra::transfer
