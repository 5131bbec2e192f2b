#pragma once
// Faults a test arms to see how the client copes: slow, failing, dropped or lying answers.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "outcome.hpp"

namespace quenra::gateway {

struct fault {
  // Scope
  std::string match; // substring of the path or the tool name; empty: everything
  std::string tool;  // exact tool name; empty: any
  std::optional<int> times;
  int skip = 0; // in-scope requests let through untouched before the answer effects start
  // Whole-answer effects
  int delay_ms = 0;
  std::optional<int> status;
  std::optional<std::string> error;
  std::optional<std::string> body;
  std::string content_type = "text/plain; charset=utf-8";
  bool drop = false;
  bool after_call = false; // the call runs and keeps its effect; only its answer is delayed, replaced or lost
  // Object-transfer effects
  std::optional<std::int64_t> corrupt_chunk;
  std::optional<std::int64_t> corrupt_chunk_digest;
  std::int64_t extra_bytes = 0;
  std::int64_t missing_bytes = 0;
  std::string receipt_mismatch; // "", "digest" or "length"
  bool reference_mismatch = false;

  bool has_answer_effect() const { return delay_ms > 0 || status || drop; }
  nlohmann::json to_json() const;
};

// One fault object, or an array of them.
outcome<std::vector<fault>> parse_faults(const nlohmann::json& definition);

struct answer_effects {
  bool acted = false;      // some fault applies to this answer
  bool after_call = false; // the request is handled first, then the effects apply
  int delay_ms = 0;
  bool drop = false;
  std::optional<int> status;
  std::optional<std::string> error;
  std::optional<std::string> body;
  std::string content_type;
};

struct chunk_effects {
  bool corrupt_data = false;
  bool corrupt_digest = false;
  std::int64_t extra_bytes = 0;
  std::int64_t missing_bytes = 0;
};

class fault_board {
public:
  void replace(std::vector<fault> faults);
  void clear();
  nlohmann::json list() const;

  // Each take_* consumes one use of every fault that contributed.
  answer_effects take_answer_effects(std::string_view path, std::string_view tool);
  chunk_effects take_chunk_effects(std::string_view path, std::string_view tool, std::int64_t position,
                                   bool last_chunk);
  std::string take_receipt_mismatch(std::string_view path, std::string_view tool);
  bool take_reference_mismatch(std::string_view path, std::string_view tool);

private:
  template <class Apply>
  void for_each_in_scope(std::string_view path, std::string_view tool, Apply apply);

  mutable std::mutex m_mutex;
  std::vector<fault> m_faults;
};

} // namespace quenra::gateway
