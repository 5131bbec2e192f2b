// What grows with clients' calls stays within its bound: descriptors and files of unfinished
// uploads, open leases, circuits and their listing, the replay table.
#include <chrono>
#include <thread>

#include <sys/resource.h>

#include "digest.hpp"
#include "gateway_fixture.hpp"
#include "object_store.hpp"

namespace quenra::gateway::testing {
namespace {

using bounds = gateway_test;

// Size and digest describe the whole object, although begin carries none of its bytes. The ttl is
// in seconds, and the default of 3600 is the longest lease the gateway grants.
json begin_args(const std::string& id, const std::string& bytes, int ttl = 3600) {
  return {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}, {"ttl", ttl}}}};
}

// The digest covers the raw bytes of this chunk, taken before base64. For content shorter than
// chunk_size, substr stops at the end and the chunk is simply the whole content.
json first_chunk(const std::string& id, const std::string& bytes) {
  auto chunk = std::string_view(bytes).substr(0, chunk_size);
  return {{"params",
           {{"upload", id}, {"position", 0}, {"digest", sha256_digest(chunk)}, {"data_base64", base64_encode(chunk)}}}};
}

TEST_F(bounds, unfinished_uploads_hold_no_descriptor) {
  // Far fewer descriptors than unfinished uploads: each begun upload that kept its file open
  // would use one up.
  rlimit limit{48, 48};
  // Both the soft and the hard limit drop to 48 in the gateway's process, not in this one. An
  // assertion, because under a roomy limit the loop below would pass without proving anything.
  ASSERT_EQ(::prlimit(m_gateway->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  // Two chunks of content and one sent per upload, so all 80 stay unfinished while having a file
  // on disk.
  auto bytes = pattern_bytes(2 * chunk_size, 31);
  for (int i = 0; i < 80; ++i) {
    auto id = new_upload_id();
    ok("keldfs_object_begin", begin_args(id, bytes));
    ok("keldfs_object_chunk_put", first_chunk(id, bytes));
  }
  auto res = client().Get("/api/gateway/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["storage"]["open_uploads"], 80);
  // One more upload, carried through to its receipt, shows that the gateway can still open the
  // files a finish needs with 80 others pending.
  auto receipt = upload("keldfs", bytes);
  EXPECT_EQ(receipt["digest"], sha256_digest(bytes));
}

TEST_F(bounds, open_leases_are_capped_with_a_clear_error) {
  auto bytes = pattern_bytes(100, 32);
  // Begin alone takes a place in the table, no chunk is needed. Each id is new and each lease runs
  // for an hour, so the loop fills the table exactly to max_open_uploads and the next begin is one
  // too many.
  for (std::size_t i = 0; i < max_open_uploads; ++i) ok("holm_object_begin", begin_args(new_upload_id(), bytes));
  auto refused = tool_error("holm_object_begin", begin_args(new_upload_id(), bytes));
  EXPECT_NE(refused.find("too many unfinished uploads"), std::string::npos) << refused;
}

TEST_F(bounds, a_lease_is_granted_for_an_hour_at_most) {
  auto bytes = pattern_bytes(100, 34);
  // Too long a lease is shortened, not refused: a week, 604800 seconds, is answered with 3600,
  // while 60 and 3600 come back as asked.
  const std::pair<int, int> asked_granted[] = {{60, 60}, {3600, 3600}, {7 * 24 * 3600, 3600}};
  for (auto [asked, granted] : asked_granted)
    EXPECT_EQ(ok("holm_object_begin", begin_args(new_upload_id(), bytes, asked))["lease_seconds"], granted) << asked;
}

// A full table of unfinished uploads refuses a newcomer while every upload is busy; once some
// have been left idle long enough, the one idle longest makes room, whoever began it.
TEST_F(bounds, a_full_upload_table_lets_the_longest_idle_upload_go_first) {
  auto bytes = pattern_bytes(2 * chunk_size, 35);
  // With an idle time of an hour none of the three uploads can count as idle yet, so the fourth
  // begin has nothing to push out and must fail.
  restart({"--max-open-uploads", "3", "--idle-upload-seconds", "3600"});
  for (int i = 0; i < 3; ++i) ok("keldfs_object_begin", begin_args(new_upload_id(), bytes));
  EXPECT_NE(tool_error("keldfs_object_begin", begin_args(new_upload_id(), bytes)).find("too many unfinished uploads"),
            std::string::npos);

  restart({"--max-open-uploads", "3", "--idle-upload-seconds", "1"});
  std::string a = new_upload_id(), b = new_upload_id(), c = new_upload_id();
  for (const auto& id : {a, b, c}) ok("keldfs_object_begin", begin_args(id, bytes));
  // 1.5 seconds is past the idle time of one second, so all three uploads may now be pushed out.
  // Without the wait the next begin would be refused as above.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ok("keldfs_object_chunk_put", first_chunk(b, bytes)); // b is busy again; a is idle longest, then c
  // The table is full with a, b and c, so this begin succeeds by pushing out a, the one untouched
  // for longest.
  ok("keldfs_object_begin", begin_args(new_upload_id(), bytes));
  EXPECT_NE(tool_error("keldfs_object_chunk_put", first_chunk(a, bytes)).find("unknown upload"), std::string::npos);
  // The .part file carries the upload's id in its name and has to go along with the table entry,
  // or pushed-out uploads would pile up on disk.
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "uploads" / (a + ".part")));
  // Now c is the longest idle: b was touched by its chunk, and the newcomer has only just begun.
  ok("keldfs_object_begin", begin_args(new_upload_id(), bytes));
  EXPECT_NE(tool_error("keldfs_object_chunk_put", first_chunk(c, bytes)).find("unknown upload"), std::string::npos);
  // The content is exactly two chunks long, so what follows the first chunk is the whole of chunk
  // 1.
  auto second = std::string_view(bytes).substr(chunk_size);
  ok("keldfs_object_chunk_put",
     {{"params",
       {{"upload", b}, {"position", 1}, {"digest", sha256_digest(second)}, {"data_base64", base64_encode(second)}}}});
  // The digest of the full content proves that b kept its first chunk while two other uploads were
  // pushed out around it.
  EXPECT_EQ(ok("keldfs_object_finish", {{"params", {{"upload", b}}}})["digest"], sha256_digest(bytes));
}

TEST_F(bounds, an_expired_lease_loses_its_file_when_it_expires) {
  auto bytes = pattern_bytes(2 * chunk_size, 33);
  auto id = new_upload_id();
  // A lease of one second. The chunk after it makes sure there is data on disk to remove, and the
  // check on the file has to come before the lease runs out.
  ok("pakko_object_begin", begin_args(id, bytes, 1));
  ok("pakko_object_chunk_put", first_chunk(id, bytes));
  auto part = m_dir.path() / "uploads" / (id + ".part");
  ASSERT_TRUE(std::filesystem::exists(part));
  // No call comes after: nothing but the lease running out can remove the file.
  for (int i = 0; i < 100 && std::filesystem::exists(part); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop above waits up to 100 times 100 ms, about ten seconds, and looks at the file
  // directly, because a request to the gateway could itself set off the clean-up.
  EXPECT_FALSE(std::filesystem::exists(part)) << "the file of an expired lease is still there";
  auto res = client().Get("/api/gateway/status");
  ASSERT_TRUE(res);
  // The table entry must be gone as well as the file, or it would go on taking a place among the
  // open uploads.
  EXPECT_EQ(json::parse(res->body)["storage"]["open_uploads"], 0);
}

TEST_F(bounds, circuits_are_capped_and_listed_a_page_at_a_time) {
  // Written out here as a plain number, so a change of the gateway's default cap makes this test
  // fail until both agree.
  constexpr int cap = 1024;
  for (int i = 0; i < cap; ++i) ok("tresk_open_circuit", {{"params", {{"destination", "d" + std::to_string(i)}}}});
  auto refused = tool_error("tresk_open_circuit", {{"params", {{"destination", "one too many"}}}});
  EXPECT_NE(refused.find("too many open circuits"), std::string::npos) << refused;

  auto first = ok("tresk_circuits", json::object(), false);
  EXPECT_EQ(first["count"], cap);
  // Without a limit argument a page holds 100 circuits, while count still gives the total of 1024.
  // next_offset is what the caller passes as offset for the following page.
  ASSERT_EQ(first["circuits"].size(), 100u);
  EXPECT_EQ(first["circuits"][0]["destination"], "d0");
  EXPECT_EQ(first["next_offset"], 100);
  // 1024 circuits less an offset of 1000 leaves 24, d1000 to d1023, fewer than the limit of 500. A
  // null next_offset marks the last page.
  auto last = ok("tresk_circuits", {{"params", {{"offset", 1000}, {"limit", 500}}}}, false);
  ASSERT_EQ(last["circuits"].size(), 24u);
  EXPECT_EQ(last["circuits"][23]["destination"], "d1023");
  EXPECT_TRUE(last["next_offset"].is_null());
  // 500 is the largest page accepted. 501 is an error that names the argument, not a silently
  // shorter page.
  EXPECT_NE(tool_error("tresk_circuits", {{"params", {{"limit", 501}}}}, false).find("limit"), std::string::npos);

  // Closing one makes room for another.
  ok("tresk_close_circuit", {{"params", {{"circuit", first["circuits"][0]["circuit"]}}}});
  ok("tresk_open_circuit", {{"params", {{"destination", "again"}}}});
}

TEST_F(bounds, the_replay_table_keeps_within_its_limit_in_memory) {
  constexpr std::size_t limit = 64 * 1024;
  restart({"--replay-max-bytes", std::to_string(limit)});
  // Read after the restart, since that gives the gateway a new process and the pid from before
  // would be of no use.
  double before = rss_mib(m_gateway->pid());
  for (int i = 0; i < 3000; ++i) {
    // Each round closes the circuit it opened, so the cap on open circuits is not what stops the
    // loop. The two keys per round make 6000 keyed writes, and the destinations alone add up to
    // 600000 characters against a limit of 65536 bytes.
    auto circuit = ok("tresk_open_circuit", {{"params", {{"destination", std::string(200, 'd')}}}}, true,
                      "open-" + std::to_string(i));
    ok("tresk_close_circuit", {{"params", {{"circuit", circuit["circuit"]}}}}, true, "close-" + std::to_string(i));
  }
  auto res = client().Get("/api/gateway/status");
  ASSERT_TRUE(res);
  auto replay = json::parse(res->body)["replay"];
  // Resident memory is printed for the reader and not checked, as it depends on the allocator and
  // the machine. The checks below use the gateway's own count.
  std::printf("[ figures  ] replay table after 6000 keyed writes: %s; gateway RSS %.1f -> %.1f MiB\n",
              replay.dump().c_str(), before, rss_mib(m_gateway->pid()));
  EXPECT_LE(replay["bytes"].get<std::size_t>(), limit);
  EXPECT_EQ(replay["max_bytes"], limit);
  // A table that remembered nothing would also keep within the limit, so some entries must be
  // left.
  EXPECT_GT(replay["entries"].get<std::size_t>(), 0u);
}

} // namespace
} // namespace quenra::gateway::testing
