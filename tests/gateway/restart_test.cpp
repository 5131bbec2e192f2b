// What the gateway stored survives a restart; what a crash left half-written never shows.
#include <fstream>

#include "digest.hpp"
#include "gateway_fixture.hpp"
#include "object_store.hpp"

namespace quenra::gateway::testing {
namespace {

using restart_survival = gateway_test;

// Stores things through the tools, takes the gateway down, starts it again on the same data
// directory and checks what is still there. The first test uses a plain restart, and the other two
// change files under `objects/<app>` in between. Such changes have to be made while the gateway is
// down, because the checks are about what it loads and removes at start. An object consists of a
// `.data` file with its bytes and a `.json` record, both named after the hex part of its id.
TEST_F(restart_survival, objects_packages_forum_identity_and_replays_survive) {
  auto did = json::parse(client().Get("/api/gateway/status")->body)["identity"];
  // The ZIP signature in front lets the package pass the archive check when it is staged after the
  // restart.
  auto bytes = std::string("PK\x03\x04", 4) + pattern_bytes(50000, 11);
  auto receipt = upload("pakko", bytes);
  auto package = ok("pakko_package_build_references", {{"params",
                                                        {{"name", "kept"},
                                                         {"version", "1"},
                                                         {"files", {{"app.zip", receipt["manifest_digest"]}}},
                                                         {"dependencies", json::array()}}}});
  auto thread_args = json{{"params", {{"board", "general"}, {"title", "kept"}, {"body", "across restarts"}}}};
  auto thread = call("forum_create_thread", thread_args, true, "thread-key");

  restart();

  EXPECT_EQ(json::parse(client().Get("/api/gateway/status")->body)["identity"], did);
  auto got = download("pakko", receipt["manifest_digest"]);
  EXPECT_EQ(got.bytes, bytes);
  EXPECT_EQ(got.reference["digest"], receipt["digest"]);
  EXPECT_EQ(ok("pakko_package_info", {{"params", {{"digest", package["digest"]}}}}, false)["name"], "kept");
  // Staging needs the package and the object it refers to, so this call shows that the link
  // between them survived too.
  ok("pakko_package_stage_native", {{"digest", package["digest"]}, {"authority", package["publisher"]}});
  auto replayed = call("forum_create_thread", thread_args, true, "thread-key");
  EXPECT_EQ(replayed.body, thread.body);
  // The same body alone could hide a second write. Had the key been forgotten, the repeated call
  // would have made another thread and the count would be 2.
  EXPECT_EQ(ok("forum_list_threads", json::object(), false)["count"], 1);
}

TEST_F(restart_survival, half_written_files_and_open_uploads_do_not_survive) {
  // One byte more than a chunk, so the upload is still open after the first chunk is stored.
  auto bytes = pattern_bytes(chunk_size + 1, 12);
  auto id = new_upload_id();
  ok("holm_object_begin", {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}}}});
  auto first = std::string_view(bytes).substr(0, chunk_size);
  ok("holm_object_chunk_put",
     {{"params",
       {{"upload", id}, {"position", 0}, {"digest", sha256_digest(first)}, {"data_base64", base64_encode(first)}}}});
  m_client.reset();
  m_gateway.reset();
  // What a crash during an atomic write leaves: a temp file beside the objects.
  auto holm = m_dir.path() / "objects" / "holm";
  // The text is complete JSON with a well-formed id, so the file differs from a record in its name
  // and its missing fields, not in broken syntax. The temporary stream closes the file at the end
  // of the statement, before the gateway starts.
  std::ofstream(holm / ".tmp-0123-deadbeef.json") << R"({"manifest_digest": "sha256:)" << std::string(64, 'a') << "\"}";
  start();

  EXPECT_EQ(ok("holm_list_objects", json::object(), false)["count"], 0);
  EXPECT_FALSE(std::filesystem::exists(holm / ".tmp-0123-deadbeef.json"));
  // An open upload is forgotten as a whole: the refusal says that the id is unknown, not that a
  // chunk is missing.
  auto text = tool_error("holm_object_finish", {{"params", {{"upload", id}}}});
  EXPECT_NE(text.find("unknown upload"), std::string::npos) << text;
}

TEST_F(restart_survival, data_files_without_a_record_are_removed_at_start) {
  // This object stays untouched and shows that the cleanup spares data that has a record.
  auto kept = upload("keldfs", pattern_bytes(3000, 13));
  auto bytes = pattern_bytes(chunk_size + 10, 14);
  auto lost = upload("keldfs", bytes);
  stop();
  // A crash between moving the data into place and writing its record leaves the data alone;
  // so does one whose record never got a name.
  auto keldfs = m_dir.path() / "objects" / "keldfs";
  // Cuts off "sha256:", seven characters, and leaves the 64 hex digits used as the file name.
  auto stem = [](const json& receipt) { return receipt["manifest_digest"].get<std::string>().substr(7); };
  // `remove` returns false when there is no such file, so a changed file layout stops the test
  // here.
  ASSERT_TRUE(std::filesystem::remove(keldfs / (stem(lost) + ".json")));
  auto stray = keldfs / (std::string(64, 'c') + ".data");
  std::ofstream(stray) << "no record names these bytes";
  start();

  EXPECT_FALSE(std::filesystem::exists(keldfs / (stem(lost) + ".data")));
  EXPECT_FALSE(std::filesystem::exists(stray));
  EXPECT_TRUE(std::filesystem::exists(keldfs / (stem(kept) + ".data")));
  auto listed = ok("keldfs_list_objects", json::object(), false);
  ASSERT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["objects"][0]["manifest_digest"], kept["manifest_digest"]);
  // The same bytes can be stored again.
  EXPECT_EQ(upload("keldfs", bytes)["manifest_digest"], lost["manifest_digest"]);
  // The id alone would match even without the data, since it follows from the app and the bytes.
  // Reading the object back shows that the removed file was written again.
  EXPECT_EQ(download("keldfs", lost["manifest_digest"]).bytes, bytes);
}

} // namespace
} // namespace quenra::gateway::testing
