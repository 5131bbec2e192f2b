// Object store round trips over loopback, and the package tools built on them.
#include "digest.hpp"
#include "gateway_fixture.hpp"
#include "object_store.hpp"

namespace quenra::gateway::testing {
namespace {

using object_transfer = gateway_test;

// Drives the object and package tools of a running gateway as a client would and checks the
// answers against digests computed here. An upload yields a receipt with two hashes: `digest`
// covers the bytes, while `manifest_digest` is the id that downloads and package builds take.
// Packages name their files by that id, so the objects must be uploaded before the build, and the
// build must precede staging. The tests take new upload ids and call keys where they need them,
// since a repeated key brings back the earlier answer.
TEST_F(object_transfer, round_trips_keep_length_and_digest) {
  struct row {
    const char* app;
    std::size_t size;
  };
  const row rows[] = {{"keldfs", 0}, {"holm", 1}, {"pakko", 16384}, {"keldfs", 16385}, {"holm", 3 * 1024 * 1024 + 7}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.app) + " " + std::to_string(r.size));
    auto bytes = pattern_bytes(r.size, static_cast<unsigned>(r.size));
    auto receipt = upload(r.app, bytes);
    EXPECT_EQ(receipt["digest"], sha256_digest(bytes));
    EXPECT_EQ(receipt["length"], r.size);
    // A missing field becomes "" and fails here as a bad digest, before the download below uses it
    // as an id.
    ASSERT_TRUE(is_digest_string(receipt.value("manifest_digest", "")));

    auto got = download(r.app, receipt["manifest_digest"]);
    EXPECT_EQ(got.reference["length"], r.size);
    EXPECT_EQ(got.reference["digest"], receipt["digest"]);
    // Rounds up: size 0 gives no chunks, exactly `chunk_size` gives one, and one byte more gives
    // two.
    EXPECT_EQ(got.chunks.size(), (r.size + chunk_size - 1) / chunk_size);
    for (const auto& chunk : got.chunks)
      EXPECT_EQ(chunk["digest"], sha256_digest(*base64_decode(chunk["data_base64"].get<std::string>())));
    EXPECT_EQ(sha256_digest(got.bytes), sha256_digest(bytes));
  }
}

TEST_F(object_transfer, object_ids_name_bytes_within_an_app) {
  auto bytes = pattern_bytes(5000);
  auto a = upload("keldfs", bytes);
  auto b = upload("keldfs", bytes);
  auto c = upload("holm", bytes);
  EXPECT_EQ(a["manifest_digest"], b["manifest_digest"]);
  // The same bytes get another id in another app, so the id depends on more than the content.
  EXPECT_NE(a["manifest_digest"], c["manifest_digest"]);
  // An object is found only in the app that stores it.
  auto elsewhere = tool_error("pakko_object_reference", {{"params", {{"object", a["manifest_digest"]}}}}, false);
  EXPECT_NE(elsewhere.find("no object"), std::string::npos) << elsewhere;
}

TEST_F(object_transfer, a_retried_chunk_with_its_key_is_replayed_not_refused) {
  auto bytes = pattern_bytes(20000);
  auto id = new_upload_id();
  ok("keldfs_object_begin", {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}}}});
  auto first = std::string_view(bytes).substr(0, chunk_size);
  // Both keyed calls and the unkeyed one send this same value, so the key alone decides between a
  // replay and a refusal.
  const json put = {
      {"params",
       {{"upload", id}, {"position", 0}, {"digest", sha256_digest(first)}, {"data_base64", base64_encode(first)}}}};
  auto once = call("keldfs_object_chunk_put", put, true, id + "-chunk-0");
  auto twice = call("keldfs_object_chunk_put", put, true, id + "-chunk-0");
  EXPECT_EQ(once.body, twice.body);
  // Two identical error answers would also pass the comparison above, so success is checked
  // separately.
  EXPECT_FALSE(twice.body["isError"].get<bool>());
  // Without the key the same chunk is out of order.
  EXPECT_NE(tool_error("keldfs_object_chunk_put", put).find("out of order"), std::string::npos);
}

TEST_F(object_transfer, native_packages_stage_only_when_the_checks_hold) {
  // Only the first four bytes are those of a ZIP file, and the rest is filler. Staging accepts
  // this, so it does not need a readable archive.
  std::string zip = std::string("PK\x03\x04", 4) + pattern_bytes(30000);
  auto zip_id = upload("pakko", zip)["manifest_digest"];
  auto text_id = upload("pakko", "not an archive")["manifest_digest"];

  auto package = ok("pakko_package_build_references", {{"params",
                                                        {{"name", "demo"},
                                                         {"version", "1.0.0"},
                                                         {"files", {{"brakka/package.zip", zip_id}}},
                                                         {"dependencies", json::array()}}}});
  ASSERT_TRUE(is_digest_string(package.value("digest", "")));
  auto publisher = package["publisher"].get<std::string>();
  auto status = json::parse(client().Get("/api/gateway/status")->body);
  // The gateway publishes under its own identity, which is why `publisher` serves as the right
  // authority for staging below.
  EXPECT_EQ(publisher, status["identity"]);

  auto staged = ok("pakko_package_stage_native", {{"digest", package["digest"]}, {"authority", publisher}});
  EXPECT_EQ(staged["state"], "staged");
  // Staging and installing are separate states: a staged package still reports that it is not
  // installed.
  EXPECT_EQ(staged["installed"], false);
  EXPECT_EQ(staged["package"], package["digest"]);

  auto wrong_authority =
      tool_error("pakko_package_stage_native", {{"digest", package["digest"]}, {"authority", "did:quenra:someone"}});
  EXPECT_NE(wrong_authority.find("publisher"), std::string::npos) << wrong_authority;

  // This build succeeds although the object is plain text. The ZIP rule is applied at staging, so
  // the refusal is expected from the next call.
  auto not_zip = ok("pakko_package_build_references", {{"params",
                                                        {{"name", "demo"},
                                                         {"version", "2"},
                                                         {"files", {{"brakka/package.zip", text_id}}},
                                                         {"dependencies", json::array()}}}});
  auto refused = tool_error("pakko_package_stage_native", {{"digest", not_zip["digest"]}, {"authority", publisher}});
  EXPECT_NE(refused.find("not a ZIP"), std::string::npos) << refused;

  // The id is a well-formed digest that no upload returned, so the refusal comes from the lookup
  // and not from the format. Unlike the ZIP rule, it already applies at build time.
  auto missing =
      tool_error("pakko_package_build_references", {{"params",
                                                     {{"name", "demo"},
                                                      {"version", "3"},
                                                      {"files", {{"a.zip", sha256_digest("nothing stored")}}},
                                                      {"dependencies", json::array()}}}});
  EXPECT_NE(missing.find("no object"), std::string::npos) << missing;
  // Staging reads `digest` and `authority` at the top level of its arguments, whereas the build
  // tool expects its fields under `params`.
  auto in_params =
      tool_error("pakko_package_stage_native", {{"params", {{"digest", package["digest"]}, {"authority", publisher}}}});
  EXPECT_NE(in_params.find("arguments.digest: missing"), std::string::npos) << in_params;
}

} // namespace
} // namespace quenra::gateway::testing
