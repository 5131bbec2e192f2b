/*
 * Two state machines that say which gateway call a transfer makes next and judge each answer; they
 * send nothing themselves. The caller asks for a body, sends it and hands the outcome to take(),
 * which alone moves a transfer forward. An upload goes begin, chunks, finish; a download goes
 * reference, chunks, then a final check that needs no call. Bodies written ahead leave the state
 * unchanged, so outcomes must still be taken in call order.
 */
#include "transfer/steps.hpp"

#include "transfer/base64.hpp"
#include "transfer/sha256.hpp"

#include <cmath>
#include <utility>
#include <span>

namespace quenra::transfer {
namespace {

// Rounds up: 16385 bytes make 2 chunks, 16384 make 1, and 0 make none, which lets an empty object
// skip the chunks phase.
std::uint64_t chunk_count(std::uint64_t length) { return (length + chunk_size - 1) / chunk_size; }

std::string upload_failure(const std::string& upload, std::string_view message) {
  return "Upload " + upload + ": " + std::string(message);
}

// The page's Number.isSafeInteger(length) && length >= 0.
std::optional<std::uint64_t> byte_count(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= 0 ? std::optional<std::uint64_t>(number) : std::nullopt;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Only whole values pass: 5.0 gives 5, 5.5 gives nothing. The upper bound, 2^53 - 1, keeps the
    // cast exact.
    if (number >= 0 && number == std::floor(number) && number <= 9007199254740991.0) {
      return static_cast<std::uint64_t>(number);
    }
  }
  return std::nullopt;
}

bool is_number_above(const json& value, double limit) { return value.is_number() && value.get<double>() > limit; }

} // namespace

const char* phase_name(phase value) {
  switch (value) {
  case phase::receiving:
    return "receiving";
  case phase::begin:
    return "begin";
  case phase::chunks:
    return "chunks";
  case phase::finish:
    return "finish";
  case phase::reference:
    return "reference";
  case phase::done:
    return "done";
  case phase::failed:
    return "failed";
  case phase::cancelled:
    return "cancelled";
  }
  return "failed";
}

upload_steps::upload_steps(std::string app, std::shared_ptr<const bytes> data, std::string upload)
    : m_app(std::move(app)), m_data(std::move(data)), m_upload(std::move(upload)), m_digest(sha256_text(*m_data)) {}

std::optional<std::string> upload_steps::next_call() const {
  switch (m_phase) {
  case phase::begin: {
    json params;
    params["upload"] = m_upload;
    params["size"] = m_data->size();
    params["digest"] = m_digest;
    params["ttl"] = upload_lease_ttl;
    return tool_call_body(m_app + "_object_begin", json{{"params", params}}, true, m_upload + "-begin");
  }
  case phase::chunks:
    return chunk_call(m_position);
  case phase::finish:
    return tool_call_body(m_app + "_object_finish", json{{"params", json{{"upload", m_upload}}}}, true,
                          m_upload + "-finish");
  default:
    return std::nullopt;
  }
}

std::optional<std::string> upload_steps::call_ahead(std::size_t ahead) const {
  // While the phase is chunks the position is below the chunk count, so the subtraction cannot
  // wrap. With 5 chunks and position 3, ahead 1 gives chunk 4 and ahead 2 gives none.
  if (m_phase != phase::chunks || ahead >= chunk_count(m_data->size()) - m_position) return std::nullopt;
  return chunk_call(m_position + ahead);
}

std::string upload_steps::chunk_call(std::uint64_t position) const {
  const std::uint64_t start = position * chunk_size;
  // The last chunk may be short: of 20000 bytes, position 1 starts at 16384 and holds 3616.
  const std::span<const std::uint8_t> chunk =
      std::span(*m_data).subspan(start, std::min<std::uint64_t>(chunk_size, m_data->size() - start));
  return chunk_put_body(m_app, m_upload, position, sha256_text(chunk), encode_base64(chunk));
}

commands::result<commands::no_value> upload_steps::take(const commands::result<json>& outcome) {
  const phase was = m_phase;
  if (!outcome.ok()) {
    // Remembers which call to repeat; a failed receipt check below does not set this, which is
    // what bars a resume.
    m_failed_call = was;
    m_phase = phase::failed;
    // A refused begin is reported as it is; later failures name the upload.
    if (was == phase::begin) return outcome.failure();
    return commands::fail(upload_failure(m_upload, outcome.error()), outcome.cause());
  }
  if (was == phase::begin || was == phase::chunks) {
    if (was == phase::chunks) {
      m_done = std::min<std::uint64_t>((m_position + 1) * chunk_size, m_data->size());
      ++m_position;
    }
    // Shared by begin and chunks: an empty upload goes from begin straight to finish.
    m_phase = m_position < chunk_count(m_data->size()) ? phase::chunks : phase::finish;
    return commands::no_value{};
  }
  if (was == phase::finish) {
    const json& receipt = outcome.value();
    // Presence is tested before each read because [] on a const json needs the key to exist.
    // Lengths compare as doubles, so 5 and 5.0 both match.
    const bool matches = receipt.is_object() && receipt.contains("digest") && receipt["digest"] == m_digest &&
                         receipt.contains("length") && receipt["length"].is_number() &&
                         receipt["length"].get<double>() == static_cast<double>(m_data->size());
    if (!matches) {
      m_phase = phase::failed;
      return commands::fail(upload_failure(m_upload, receipt_mismatch_error));
    }
    m_receipt = receipt;
    m_phase = phase::done;
  }
  return commands::no_value{};
}

bool upload_steps::resume() {
  if (m_phase != phase::failed || m_failed_call == phase::failed) return false;
  // Takes the saved phase and clears it in one step, so a second resume answers false until
  // another call fails.
  m_phase = std::exchange(m_failed_call, phase::failed);
  return true;
}

bool download_steps::resume() {
  if (m_phase != phase::failed || m_failed_call == phase::failed) return false;
  m_phase = std::exchange(m_failed_call, phase::failed);
  return true;
}

download_steps::download_steps(std::string app, std::string object)
    : m_app(std::move(app)), m_object(std::move(object)) {}

// A new key at every request, unlike an upload's keys, which are built from the upload id and so
// stay the same on a repeat.
std::string download_steps::next_call_key() const { return random_uuid(); }

std::optional<std::string> download_steps::next_call(std::string_view key) const {
  if (m_phase == phase::reference) {
    return tool_call_body(m_app + "_object_reference", json{{"params", json{{"object", m_object}}}}, false, key);
  }
  if (m_phase == phase::chunks) return chunk_call(m_position, key);
  return std::nullopt;
}

std::optional<std::string> download_steps::call_ahead(std::size_t ahead, std::string_view key) const {
  if (m_phase != phase::chunks || ahead >= chunk_count(m_length) - m_position) return std::nullopt;
  return chunk_call(m_position + ahead, key);
}

std::string download_steps::chunk_call(std::uint64_t position, std::string_view key) const {
  json params;
  params["object"] = m_object;
  params["position"] = position;
  return tool_call_body(m_app + "_object_chunk_get", json{{"params", params}}, false, key);
}

commands::result<commands::no_value> download_steps::take(const commands::result<json>& outcome) {
  // Ends the download over a failed check: the bytes are dropped and m_failed_call keeps its
  // failed value, so resume() refuses.
  auto failed = [this](std::string_view message) {
    m_phase = phase::failed;
    m_bytes.reset();
    return commands::fail(std::string(message));
  };
  if (!outcome.ok()) {
    // The call failed, not a check: what was verified so far is kept for a resume.
    m_failed_call = m_phase;
    m_phase = phase::failed;
    return outcome.failure();
  }
  const json& value = outcome.value();
  if (m_phase == phase::reference) {
    const json length = value.is_object() && value.contains("length") ? value["length"] : json();
    // Tested before the length is converted, so that an oversized object gets its own message and
    // the reserve below stays within 64 MiB.
    if (is_number_above(length, static_cast<double>(max_transfer_bytes))) return failed(download_limit_error);
    const auto count = byte_count(length);
    if (!count) return failed(whole_object_error);
    m_length = *count;
    m_digest = value.contains("digest") && value["digest"].is_string() ? value["digest"].get<std::string>() : "";
    m_bytes = std::make_shared<bytes>();
    m_bytes->reserve(m_length);
    m_phase = m_length > 0 ? phase::chunks : phase::finish;
  } else if (m_phase == phase::chunks) {
    // The old size marks where this chunk begins once it is decoded onto the bytes already held,
    // so its digest covers only the new part.
    const std::size_t before = m_bytes->size();
    const bool decoded = value.is_object() && value.contains("data_base64") && value["data_base64"].is_string() &&
                         decode_base64(value["data_base64"].get_ref<const std::string&>(), *m_bytes);
    if (!decoded) return failed(chunk_integrity_error);
    const std::span<const std::uint8_t> chunk = std::span(*m_bytes).subspan(before);
    const bool digest_ok = value.contains("digest") && value["digest"].is_string() &&
                           value["digest"].get_ref<const std::string&>() == sha256_text(chunk);
    if (!digest_ok) return failed(chunk_integrity_error);
    // Stops an object that runs past its stated length at once; one that falls short is caught by
    // the final check.
    if (m_bytes->size() > m_length) return failed(length_exceeded_error);
    m_received = m_bytes->size();
    ++m_position;
    if (m_position == chunk_count(m_length)) m_phase = phase::finish;
  }
  // Not an else: the answer that ends the chunks, or a reference of length 0, runs the
  // whole-object check in the same call.
  if (m_phase == phase::finish) {
    if (m_received != m_length || sha256_text(*m_bytes) != m_digest) return failed(whole_object_error);
    m_phase = phase::done;
  }
  return commands::no_value{};
}

} // namespace quenra::transfer
