/*
 * Turns JSON definitions into faults and hands out their effects to the code that answers
 * requests. A definition is checked as a whole before any fault is returned, and the board then
 * swaps its list in one step. Each take_* call builds its result by walking the list in order
 * through for_each_in_scope, which holds the mutex, asks a lambda whether the fault contributed
 * and, if so, counts down its times. Faults whose times run out leave the board, so a take changes
 * state and belongs to one event only.
 */
#include "faults.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <type_traits>

namespace quenra::gateway {
namespace {

using nlohmann::json;

// A field read in parse_fault must also be listed here, or definitions that use it are refused as
// unknown.
const std::set<std::string> known_fields = {"match",
                                            "tool",
                                            "times",
                                            "skip",
                                            "after_call",
                                            "delay_ms",
                                            "status",
                                            "error",
                                            "body",
                                            "content_type",
                                            "drop",
                                            "corrupt_chunk",
                                            "corrupt_chunk_digest",
                                            "extra_bytes",
                                            "missing_bytes",
                                            "receipt_mismatch",
                                            "reference_mismatch"};

// The field must be present, since at() throws otherwise; the count lambda checks that first. A
// float such as 3.0 is refused, not rounded. An unsigned value above the int64 range turns
// negative in get and so fails the lower bound, as long as low is not negative.
outcome<std::int64_t> read_count(const json& definition, const char* field, std::int64_t low, std::int64_t high) {
  const auto& v = definition.at(field);
  if (!v.is_number_integer() || v.get<std::int64_t>() < low || v.get<std::int64_t>() > high)
    return failure{std::string("fault field ") + field + " must be an integer from " + std::to_string(low) + " to " +
                   std::to_string(high)};
  return v.get<std::int64_t>();
}

outcome<std::string> read_text(const json& definition, const char* field) {
  const auto& v = definition.at(field);
  if (!v.is_string()) return failure{std::string("fault field ") + field + " must be a string"};
  return v.get<std::string>();
}

outcome<fault> parse_fault(const json& definition) {
  if (!definition.is_object()) return failure{"a fault must be a JSON object"};
  fault f;
  for (const auto& [key, value] : definition.items())
    if (!known_fields.contains(key)) return failure{"unknown fault field: " + key};

  std::optional<std::string> problem;
  // Both lambdas skip an absent field, which keeps its default, and do nothing once a problem is
  // set, so the first error is the one reported. An explicit null counts as present and is
  // refused.
  auto text = [&](const char* field, auto& into) {
    if (problem || !definition.contains(field)) return;
    auto v = read_text(definition, field);
    if (v.ok())
      into = v.value();
    else
      problem = v.error();
  };
  auto count = [&](const char* field, auto& into, std::int64_t low, std::int64_t high) {
    if (problem || !definition.contains(field)) return;
    auto v = read_count(definition, field, low, high);
    if (v.ok())
      into = static_cast<std::remove_cvref_t<decltype(*&into)>>(v.value());
    else
      problem = v.error();
  };
  text("match", f.match);
  text("tool", f.tool);
  text("error", f.error);
  text("body", f.body);
  text("content_type", f.content_type);
  std::optional<std::int64_t> times, status;
  count("times", times, 1, 1000000);
  count("skip", f.skip, 0, 1000000);
  count("delay_ms", f.delay_ms, 0, 120000);
  count("status", status, 200, 599);
  count("corrupt_chunk", f.corrupt_chunk, 0, INT32_MAX);
  count("corrupt_chunk_digest", f.corrupt_chunk_digest, 0, INT32_MAX);
  count("extra_bytes", f.extra_bytes, 1, 1 << 20);
  count("missing_bytes", f.missing_bytes, 1, 16384);
  if (problem) return failure{*problem};
  if (times) f.times = static_cast<int>(*times);
  if (status) f.status = static_cast<int>(*status);

  if (definition.contains("drop")) {
    const auto& drop = definition.at("drop");
    if (drop.is_boolean()) {
      f.drop = drop.get<bool>();
    } else if (drop.is_string()) {
      // A text in drop is a shorthand: "drop": "/a" becomes drop true with match "/a", so a
      // separate match would be overwritten.
      if (!f.match.empty()) return failure{"give the drop scope either in drop or in match, not both"};
      f.drop = true;
      f.match = drop.get<std::string>();
    } else {
      return failure{"fault field drop must be true or a text to match"};
    }
  }
  if (definition.contains("receipt_mismatch")) {
    const auto& r = definition.at("receipt_mismatch");
    if (r.is_boolean())
      f.receipt_mismatch = r.get<bool>() ? "digest" : "";
    else if (r == "digest" || r == "length")
      f.receipt_mismatch = r.get<std::string>();
    else
      return failure{"fault field receipt_mismatch must be true, \"digest\" or \"length\""};
  }
  if (definition.contains("reference_mismatch")) {
    if (!definition.at("reference_mismatch").is_boolean())
      return failure{"fault field reference_mismatch must be a boolean"};
    f.reference_mismatch = definition.at("reference_mismatch").get<bool>();
  }
  if (definition.contains("after_call")) {
    if (!definition.at("after_call").is_boolean()) return failure{"fault field after_call must be a boolean"};
    f.after_call = definition.at("after_call").get<bool>();
  }
  // Only take_answer_effects looks at skip and after_call, so on a fault with just transfer
  // effects, such as skip 2 with corrupt_chunk 0, they would do nothing. A delay_ms of 0 does not
  // count as an effect.
  if ((f.skip > 0 || f.after_call) && !f.has_answer_effect())
    return failure{"skip and after_call need status, drop or delay_ms"};
  if ((f.error || f.body) && !f.status) return failure{"error and body need a status"};
  if (f.error && f.body) return failure{"give either error or body, not both"};
  return f;
}

// tool and match narrow the scope together: a fault with tool "forum_reply" and match "wiki"
// applies only if a request of that tool has "wiki" in its path.
bool in_scope(const fault& f, std::string_view path, std::string_view tool) {
  if (!f.tool.empty() && f.tool != tool) return false;
  if (f.match.empty()) return true;
  return path.find(f.match) != std::string_view::npos ||
         (!tool.empty() && tool.find(f.match) != std::string_view::npos);
}

} // namespace

// Shows the fault as it stands now: times and skip are what is left, and a drop given as text
// comes back as match plus drop true. A corrupt_chunk of 0 is listed, as the optional tells it
// from unset.
json fault::to_json() const {
  json out = json::object();
  if (!match.empty()) out["match"] = match;
  if (!tool.empty()) out["tool"] = tool;
  if (times) out["times"] = *times;
  if (skip > 0) out["skip"] = skip;
  if (after_call) out["after_call"] = true;
  if (delay_ms > 0) out["delay_ms"] = delay_ms;
  if (status) out["status"] = *status;
  if (error) out["error"] = *error;
  if (body) {
    out["body"] = *body;
    out["content_type"] = content_type;
  }
  if (drop) out["drop"] = true;
  if (corrupt_chunk) out["corrupt_chunk"] = *corrupt_chunk;
  if (corrupt_chunk_digest) out["corrupt_chunk_digest"] = *corrupt_chunk_digest;
  if (extra_bytes > 0) out["extra_bytes"] = extra_bytes;
  if (missing_bytes > 0) out["missing_bytes"] = missing_bytes;
  if (!receipt_mismatch.empty()) out["receipt_mismatch"] = receipt_mismatch;
  if (reference_mismatch) out["reference_mismatch"] = true;
  return out;
}

outcome<std::vector<fault>> parse_faults(const json& definition) {
  std::vector<fault> faults;
  if (definition.is_array()) {
    for (const auto& item : definition) {
      auto f = parse_fault(item);
      if (!f.ok()) return failure{f.error()};
      faults.push_back(std::move(f.value()));
    }
    return faults;
  }
  auto f = parse_fault(definition);
  if (!f.ok()) return failure{f.error()};
  faults.push_back(std::move(f.value()));
  return faults;
}

void fault_board::replace(std::vector<fault> faults) {
  std::lock_guard lock(m_mutex);
  m_faults = std::move(faults);
}

void fault_board::clear() { replace({}); }

json fault_board::list() const {
  std::lock_guard lock(m_mutex);
  json out = json::array();
  for (const auto& f : m_faults) out.push_back(f.to_json());
  return out;
}

// apply runs with m_mutex held, so it must not call back into the board. It may change the fault,
// and returns true only if the fault contributed, which alone costs a use. A fault without times
// is not used up. Removal waits until the loop is over, because erasing inside it would invalidate
// the iteration.
template <class Apply>
void fault_board::for_each_in_scope(std::string_view path, std::string_view tool, Apply apply) {
  std::lock_guard lock(m_mutex);
  for (auto& f : m_faults)
    if (in_scope(f, path, tool) && apply(f) && f.times) --*f.times;
  std::erase_if(m_faults, [](const fault& f) { return f.times && *f.times <= 0; });
}

answer_effects fault_board::take_answer_effects(std::string_view path, std::string_view tool) {
  answer_effects effects;
  for_each_in_scope(path, tool, [&](fault& f) {
    if (!f.has_answer_effect()) return false;
    // With skip 2 and times 1, the first two requests in scope only lower skip, the third gets the
    // effects, and the fault is then removed.
    if (f.skip > 0) {
      --f.skip;
      return false;
    }
    // Effects that wait for the call and effects that replace it do not mix in one answer:
    // the first fault that acts decides which.
    if (effects.acted && effects.after_call != f.after_call) return false;
    effects.acted = true;
    effects.after_call = f.after_call;
    // Faults that act together merge: delays of 200 and 500 give 500, not 700, any drop wins, and
    // the first status brings its own error, body and content type. A later fault whose status
    // loses still spends a use.
    effects.delay_ms = std::max(effects.delay_ms, f.delay_ms);
    effects.drop |= f.drop;
    if (f.status && !effects.status) {
      effects.status = f.status;
      effects.error = f.error;
      effects.body = f.body;
      effects.content_type = f.content_type;
    }
    return true;
  });
  return effects;
}

// A fault spends one use per chunk it touches, however many of its effects apply there. With
// corrupt_chunk 0, extra_bytes 10 and times 1, a transfer of several chunks is corrupted at
// position 0 and the fault is gone before the last chunk; a transfer whose only chunk is at
// position 0 gets both.
chunk_effects fault_board::take_chunk_effects(std::string_view path, std::string_view tool, std::int64_t position,
                                              bool last_chunk) {
  chunk_effects effects;
  for_each_in_scope(path, tool, [&](const fault& f) {
    bool used = false;
    if (f.corrupt_chunk && *f.corrupt_chunk == position) used = effects.corrupt_data = true;
    if (f.corrupt_chunk_digest && *f.corrupt_chunk_digest == position) used = effects.corrupt_digest = true;
    if (last_chunk && f.extra_bytes > 0) {
      effects.extra_bytes = f.extra_bytes;
      used = true;
    }
    if (last_chunk && f.missing_bytes > 0) {
      effects.missing_bytes = f.missing_bytes;
      used = true;
    }
    return used;
  });
  return effects;
}

// The last fault in scope that has a kind decides the answer, yet each one with a kind spends a
// use.
std::string fault_board::take_receipt_mismatch(std::string_view path, std::string_view tool) {
  std::string kind;
  for_each_in_scope(path, tool, [&](const fault& f) {
    if (f.receipt_mismatch.empty()) return false;
    kind = f.receipt_mismatch;
    return true;
  });
  return kind;
}

bool fault_board::take_reference_mismatch(std::string_view path, std::string_view tool) {
  bool mismatch = false;
  for_each_in_scope(path, tool, [&](const fault& f) {
    mismatch |= f.reference_mismatch;
    return f.reference_mismatch;
  });
  return mismatch;
}

} // namespace quenra::gateway
