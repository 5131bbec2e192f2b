/*
 * Turns the registry's callback answers into a blocking loop that asks again until a final phase
 * or a refusal arrives.
 */
#include "follow_to_end.hpp"

#include <future>

namespace quenra::test_support {

transfer::json follow_to_end(transfer::transfer_registry& registry, const std::string& id, int* answers) {
  using transfer::json;
  for (;;) {
    std::promise<commands::result<std::string>> answered;
    // Capturing answered by reference works because get() below holds this frame until the value
    // is set.
    registry.follow(id, [&answered](commands::result<std::string> answer) { answered.set_value(answer); });
    const auto answer = answered.get_future().get();
    if (answers != nullptr) ++*answers;
    if (!answer.ok()) return json{{"phase", "rejected"}, {"error", answer.error()}};
    json state = json::parse(answer.value());
    const std::string phase = state["phase"];
    if (phase == "done" || phase == "failed" || phase == "cancelled") return state;
  }
}

} // namespace quenra::test_support
