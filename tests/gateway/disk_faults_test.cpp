// A write that fails on disk leaves nothing behind that a retry or finish could take for data.
#include <fstream>

#include <sys/resource.h>

#include "digest.hpp"
#include "gateway_fixture.hpp"
#include "object_store.hpp"

namespace quenra::gateway::testing {
namespace {

using disk_faults = gateway_test;

json chunk_put(const std::string& upload, const std::string& bytes, std::size_t position) {
  auto chunk = std::string_view(bytes).substr(position * chunk_size, chunk_size);
  return {{"params",
           {{"upload", upload},
            {"position", position},
            {"digest", sha256_digest(chunk)},
            {"data_base64", base64_encode(chunk)}}}};
}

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
  auto refused = tool_error("keldfs_object_chunk_put", chunk_put(id, bytes, 1));
  EXPECT_NE(refused.find("cannot store"), std::string::npos) << refused;
  ASSERT_TRUE(limit_file_size(m_gateway->pid(), RLIM_INFINITY));

  ok("keldfs_object_chunk_put", chunk_put(id, bytes, 1));
  ok("keldfs_object_chunk_put", chunk_put(id, bytes, 2));
  auto receipt = ok("keldfs_object_finish", {{"params", {{"upload", id}}}});
  EXPECT_EQ(receipt["digest"], sha256_digest(bytes));
  EXPECT_EQ(receipt["length"], bytes.size());
  auto stored = download("keldfs", receipt["manifest_digest"]).bytes;
  EXPECT_EQ(stored.size(), bytes.size());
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
    std::fstream file(part, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1000);
    file.put(static_cast<char>(bytes[1000] ^ 0x20));
  }
  auto refused = tool_error("holm_object_finish", {{"params", {{"upload", id}}}});
  EXPECT_NE(refused.find("do not match"), std::string::npos) << refused;
  EXPECT_EQ(ok("holm_list_objects", json::object(), false)["count"], 0);
}

} // namespace
} // namespace quenra::gateway::testing
