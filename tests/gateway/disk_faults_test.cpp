// A write that fails on disk leaves nothing behind that a retry or finish could take for data.
#include <fstream>

#include <sys/resource.h>

#include "digest.hpp"
#include "gateway_fixture.hpp"
#include "object_store.hpp"

namespace quenra::gateway::testing {
namespace {

using disk_faults = gateway_test;

// The position counts chunks, not bytes. For content of 2 * chunk_size + 500 bytes, position 2
// starts at byte 2 * chunk_size and yields the last 500. A position past the end makes substr
// throw std::out_of_range.
json chunk_put(const std::string& upload, const std::string& bytes, std::size_t position) {
  auto chunk = std::string_view(bytes).substr(position * chunk_size, chunk_size);
  return {{"params",
           {{"upload", upload},
            {"position", position},
            {"digest", sha256_digest(chunk)},
            {"data_base64", base64_encode(chunk)}}}};
}

// Moves the soft limit alone. Lowering the hard one too would keep an unprivileged caller from
// raising it again, and the tests lift the limit with RLIM_INFINITY afterwards. That works as long
// as the hard limit was unlimited to begin with. The kernel also sends SIGXFSZ on a write beyond
// the limit, which ends a process by default, so these tests need a gateway that outlives it.
bool limit_file_size(int pid, rlim_t bytes) {
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

TEST_F(disk_faults, a_chunk_cut_short_by_a_file_size_limit_is_stored_whole_on_retry) {
  auto bytes = pattern_bytes(2 * chunk_size + 500, 21);
  auto id = new_upload_id();
  ok("keldfs_object_begin", {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}}}});
  ok("keldfs_object_chunk_put", chunk_put(id, bytes, 0));

  // Chunk 1 can write 100 of its bytes before the limit: the write fails half-way.
  ASSERT_TRUE(limit_file_size(m_gateway->pid(), chunk_size + 100));
  // The failure is reported as a tool error, so the client learns that the chunk was not taken and
  // can send it again.
  auto refused = tool_error("keldfs_object_chunk_put", chunk_put(id, bytes, 1));
  EXPECT_NE(refused.find("cannot store"), std::string::npos) << refused;
  // The limit holds for every file the gateway writes, so it has to be lifted before the retry.
  ASSERT_TRUE(limit_file_size(m_gateway->pid(), RLIM_INFINITY));

  // The retry must land at byte chunk_size, over the 100 bytes already written. Appended after
  // them, it would shift the rest and the digest at finish would not match.
  ok("keldfs_object_chunk_put", chunk_put(id, bytes, 1));
  ok("keldfs_object_chunk_put", chunk_put(id, bytes, 2));
  auto receipt = ok("keldfs_object_finish", {{"params", {{"upload", id}}}});
  EXPECT_EQ(receipt["digest"], sha256_digest(bytes));
  EXPECT_EQ(receipt["length"], bytes.size());
  // Read back through the gateway, as the receipt alone does not show what a later download
  // returns.
  auto stored = download("keldfs", receipt["manifest_digest"]).bytes;
  EXPECT_EQ(stored.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a failure prints this message and not the whole binary
  // content.
  EXPECT_TRUE(stored == bytes) << "the stored object differs from the uploaded bytes";
}

TEST_F(disk_faults, finish_checks_the_bytes_on_disk_not_only_those_received) {
  auto bytes = pattern_bytes(chunk_size + 300, 22);
  auto id = new_upload_id();
  ok("holm_object_begin", {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}}}});
  ok("holm_object_chunk_put", chunk_put(id, bytes, 0));
  ok("holm_object_chunk_put", chunk_put(id, bytes, 1));

  // Whatever changed the file after the chunks were taken (a bad disk, another program).
  auto part = m_dir.path() / "uploads" / (id + ".part");
  ASSERT_TRUE(std::filesystem::exists(part));
  {
    // Opening for both input and output keeps the existing content. Output alone would truncate
    // the file, and the test would then show a wrong length, not a changed byte. The block closes
    // the file, and so flushes it, before finish reads it.
    std::fstream file(part, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1000);
    // Flipping one bit gives a byte that surely differs from the old one, and the length stays the
    // same, so the digest is what has to catch it.
    file.put(static_cast<char>(bytes[1000] ^ 0x20));
  }
  auto refused = tool_error("holm_object_finish", {{"params", {{"upload", id}}}});
  EXPECT_NE(refused.find("do not match"), std::string::npos) << refused;
  // The refused finish must not leave an object in the listing either.
  EXPECT_EQ(ok("holm_list_objects", json::object(), false)["count"], 0);
}

TEST_F(disk_faults, a_replay_line_cut_short_by_a_full_disk_does_not_take_the_next_one_with_it) {
  // The key also goes into the destination, so calls with different keys have different arguments
  // and a repeated key sends the same ones.
  auto open_circuit = [&](const std::string& key) {
    return call("tresk_open_circuit", {{"params", {{"destination", "node-" + key}}}}, true, key);
  };
  ASSERT_EQ(open_circuit("before").status, 200);
  auto log = m_dir.path() / "idempotency.jsonl";
  // Taken once the first call is answered and its line is in the log, so that the limit below can
  // be set relative to the end of that line.
  auto size = std::filesystem::file_size(log);

  // The next line finds room for 40 of its bytes only: the call is answered, its line torn.
  ASSERT_TRUE(limit_file_size(m_gateway->pid(), size + 40));
  auto torn = open_circuit("torn");
  ASSERT_TRUE(limit_file_size(m_gateway->pid(), RLIM_INFINITY));
  // The circuit was opened, so the call succeeds even though its answer could not be recorded in
  // full.
  EXPECT_EQ(torn.status, 200);
  // This line is written while the log ends in a fragment. Joined to it, both would form one
  // unreadable line and this answer would be lost as well.
  auto after = open_circuit("after");
  ASSERT_EQ(after.status, 200);

  // A new process has to rebuild its replay table from the log, so the answer to the repeated key
  // below shows what the log really holds.
  restart();
  auto again = open_circuit("after");
  EXPECT_EQ(again.headers.count("Idempotent-Replayed"), 1u) << "the write after the torn line was lost at restart";
  EXPECT_EQ(again.body, after.body);
  std::ifstream lines(log);
  std::string line;
  while (std::getline(lines, line)) EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
}

TEST_F(disk_faults, a_finish_that_fails_on_a_full_disk_leaves_no_object_and_can_be_retried) {
  auto bytes = pattern_bytes(chunk_size + 700, 23);
  auto id = new_upload_id();
  ok("keldfs_object_begin", {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}}}});
  ok("keldfs_object_chunk_put", chunk_put(id, bytes, 0));
  ok("keldfs_object_chunk_put", chunk_put(id, bytes, 1));

  // The data is in place before its record is written; the record finds no room.
  json finish = {{"params", {{"upload", id}}}};
  // The gateway can write no file beyond 100 bytes now. The chunks were written earlier and are
  // not affected by a limit set afterwards.
  ASSERT_TRUE(limit_file_size(m_gateway->pid(), 100));
  auto refused = call("keldfs_object_finish", finish, true, id + "-finish");
  ASSERT_TRUE(limit_file_size(m_gateway->pid(), RLIM_INFINITY));
  // A tool that fails is still answered with HTTP 200, and the failure is told by isError in the
  // body.
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(refused.body.value("isError", false)) << refused.body.dump();

  std::vector<std::string> left;
  // Looks in the directory itself, because a data file without its record might not show up in
  // keldfs_list_objects.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path() / "objects" / "keldfs"))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
  EXPECT_EQ(ok("keldfs_list_objects", json::object(), false)["count"], 0);

  // With room again, the same finish under the same key stores the bytes received before.
  auto retried = call("keldfs_object_finish", finish, true, id + "-finish");
  // A failed answer is not kept under its key. If it were, the client would get the same failure
  // back for good and could not finish the upload.
  EXPECT_EQ(retried.headers.count("Idempotent-Replayed"), 0u);
  ASSERT_FALSE(retried.body.value("isError", true)) << retried.body.dump();
  auto receipt = retried.body["structuredContent"];
  EXPECT_EQ(receipt["digest"], sha256_digest(bytes));
  EXPECT_EQ(download("keldfs", receipt["manifest_digest"]).bytes, bytes);
}

} // namespace
} // namespace quenra::gateway::testing
