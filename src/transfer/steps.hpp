#pragma once

#include "commands/command_result.hpp"
#include "transfer/tool_call.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenra::transfer {

inline constexpr std::uint64_t chunk_size = 16384;
inline constexpr std::uint64_t max_transfer_bytes = 67108864;
inline constexpr int upload_lease_ttl = 3600;

inline constexpr std::string_view upload_limit_error = "Browser upload limit: 64 MiB per file";
inline constexpr std::string_view receipt_mismatch_error = "Final object receipt differs from uploaded content";
inline constexpr std::string_view download_limit_error = "Browser download limit: 64 MiB";
inline constexpr std::string_view chunk_integrity_error = "Chunk integrity failed";
inline constexpr std::string_view length_exceeded_error = "Object length exceeded";
inline constexpr std::string_view whole_object_error = "Whole object integrity failed";

// Where a transfer is. A cancel is honoured up to `finish`: once the finish call is sent the
// object may be stored whatever the page does.
enum class phase { receiving, begin, chunks, finish, reference, done, failed, cancelled };
const char* phase_name(phase value);

using bytes = std::vector<std::uint8_t>;

// The calls of a verified upload: begin (size, whole digest, lease), every chunk with its digest,
// finish, and the receipt checked against what was sent. Answers are taken in call order.
class upload_steps {
public:
  upload_steps(std::string app, std::shared_ptr<const bytes> data, std::string upload);

  // The request body of the first call not answered yet; none once finished.
  std::optional<std::string> next_call() const;
  // The chunk call `ahead` places after that one (1: the next), which may be written before the
  // answers between arrive; none outside the chunks or past the last one. Begin and finish are
  // never written ahead: the chunks need the lease, the finish every chunk stored.
  std::optional<std::string> call_ahead(std::size_t ahead) const;
  // The outcome of the first call not answered yet. Fails with what ends the transfer, if
  // anything does: the call's own failure (its cause kept) or a failed check.
  commands::result<commands::no_value> take(const commands::result<json>& outcome);
  // After a call that failed (not a failed check): makes that call the next one again, with
  // everything acknowledged before it kept. False when there is nothing to resume.
  bool resume();

  phase current() const { return m_phase; }
  std::uint64_t done() const { return m_done; }
  std::uint64_t total() const { return m_data->size(); }
  const json& receipt() const { return m_receipt; }
  const std::string& digest() const { return m_digest; }

private:
  std::string m_app;
  std::shared_ptr<const bytes> m_data;
  std::string m_upload;
  std::string m_digest;
  phase m_phase = phase::begin;
  phase m_failed_call = phase::failed; // the phase whose call failed, while it may be resumed
  std::uint64_t m_position = 0;
  std::uint64_t m_done = 0;
  json m_receipt;

  std::string chunk_call(std::uint64_t position) const;
};

// The calls of a verified download: the reference (length within the limit), then every chunk,
// each checked against its digest and the running length, then the whole object's digest.
// The bytes are handed out only when every check passed.
class download_steps {
public:
  download_steps(std::string app, std::string object);

  std::string next_call_key() const;
  std::optional<std::string> next_call(std::string_view key) const;
  // The chunk call `ahead` places after the current one (1: the next) while that chunk exists,
  // else none. It may be sent before the answers between are checked: a read changes nothing,
  // and after a failed check no later answer is looked at.
  std::optional<std::string> call_ahead(std::size_t ahead, std::string_view key) const;
  // As an upload's: fails with the call's own failure or a failed check.
  commands::result<commands::no_value> take(const commands::result<json>& outcome);
  // After a call that failed (not a failed check): reads again from the first chunk not verified,
  // keeping the verified ones. False when there is nothing to resume.
  bool resume();

  phase current() const { return m_phase; }
  std::uint64_t done() const { return m_received; }
  std::uint64_t total() const { return m_length; }
  const std::string& digest() const { return m_digest; }
  // The verified bytes, once done.
  std::shared_ptr<bytes> take_bytes() { return std::move(m_bytes); }

private:
  std::string chunk_call(std::uint64_t position, std::string_view key) const;

  std::string m_app;
  std::string m_object;
  phase m_phase = phase::reference;
  phase m_failed_call = phase::failed;
  std::uint64_t m_length = 0;
  std::uint64_t m_position = 0;
  std::uint64_t m_received = 0;
  std::string m_digest;
  std::shared_ptr<bytes> m_bytes;
};

} // namespace quenra::transfer
