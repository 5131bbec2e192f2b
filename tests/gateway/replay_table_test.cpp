// The replay table keeps a bounded, recent set of answers, and its log does not grow forever.
#include <chrono>
#include <fstream>

#include "digest.hpp"
#include "gateway_fixture.hpp"

namespace quenra::gateway::testing {
namespace {

using replay_table = gateway_test;

json thread_args(const std::string& title) {
  return {{"params", {{"board", "general"}, {"title", title}, {"body", std::string(200, 'b')}}}};
}

std::uintmax_t log_size(const std::filesystem::path& dir) {
  return std::filesystem::file_size(dir / "idempotency.jsonl");
}

TEST_F(replay_table, the_size_bound_forgets_the_oldest_answers_first) {
  constexpr int bound = 4096;
  restart({"--replay-max-bytes", std::to_string(bound)});
  constexpr int writes = 20; // each remembered answer is several hundred bytes: far over the bound
  std::vector<call_reply> first;
  for (int i = 0; i < writes; ++i)
    first.push_back(
        call("forum_create_thread", thread_args("t" + std::to_string(i)), true, "key-" + std::to_string(i)));

  // The newest is still replayed; the oldest is forgotten, so its key runs the call again.
  auto newest = call("forum_create_thread", thread_args("t19"), true, "key-19");
  EXPECT_EQ(newest.headers.count("Idempotent-Replayed"), 1u);
  EXPECT_EQ(newest.body, first.back().body);
  auto oldest = call("forum_create_thread", thread_args("t0"), true, "key-0");
  EXPECT_EQ(oldest.headers.count("Idempotent-Replayed"), 0u);
  EXPECT_NE(oldest.body, first.front().body);
  EXPECT_EQ(ok("forum_list_threads", json::object(), false)["count"], writes + 1);

  // While running, the log is rewritten once it holds twice what the table keeps.
  EXPECT_LE(log_size(m_dir.path()), static_cast<std::uintmax_t>(2 * bound));
  // At start the log keeps only what the table holds.
  restart({"--replay-max-bytes", std::to_string(bound)});
  EXPECT_LE(log_size(m_dir.path()), static_cast<std::uintmax_t>(bound));
  EXPECT_EQ(call("forum_create_thread", thread_args("t0"), true, "key-0").headers.count("Idempotent-Replayed"), 1u);
}

TEST_F(replay_table, the_log_is_compacted_at_start) {
  auto remembered = call("forum_create_thread", thread_args("kept"), true, "kept-key");
  stop();
  // Answers older than a day, and a line torn by a crash, as an earlier run could leave them.
  auto two_days_ago = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(48))
                          .count();
  {
    std::ofstream log(m_dir.path() / "idempotency.jsonl", std::ios::app);
    for (int i = 0; i < 200; ++i)
      log << json{{"key", "old-" + std::to_string(i)},
                  {"fingerprint", sha256_digest("old")},
                  {"answer", {{"content", json::array()}, {"isError", false}, {"pad", std::string(300, 'p')}}},
                  {"at", two_days_ago}}
                 .dump()
          << "\n";
    log << R"({"key": "torn", "finger)";
  }
  auto before = log_size(m_dir.path());
  start();
  auto after = log_size(m_dir.path());
  std::printf("[ figures  ] replay log %ju bytes before start, %ju after\n", before, after);
  EXPECT_LT(after, before / 20);

  auto again = call("forum_create_thread", thread_args("kept"), true, "kept-key");
  EXPECT_EQ(again.headers.count("Idempotent-Replayed"), 1u);
  EXPECT_EQ(again.body, remembered.body);
  // An expired key is free for another call.
  auto reused = call("forum_create_thread", thread_args("new"), true, "old-7");
  EXPECT_EQ(reused.status, 200);
  EXPECT_EQ(reused.headers.count("Idempotent-Replayed"), 0u);
}

} // namespace
} // namespace quenra::gateway::testing
