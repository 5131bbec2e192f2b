/*
 * Drives upload_steps and download_steps by hand, with no network: a test reads the text of the
 * next call, makes up the gateway's answer and hands it to take(), which moves the steps on or
 * ends them with an error text. An upload passes through begin, its chunks and finish; a download
 * reads a reference and then its chunks. The answer, not the writing of a call, is what advances
 * the state, so call_ahead() can write later chunk calls without disturbing the current one. The
 * tests hold both classes to exact call contents, exact error texts and the phase reached.
 */
#include "transfer/base64.hpp"
#include "transfer/sha256.hpp"
#include "transfer/steps.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quenra::transfer {
namespace {

// A repeatable pattern instead of random data: the cast keeps the low eight bits, so the bytes run
// 5, 36, 67 and so on, and repeat after 256.
std::shared_ptr<bytes> test_bytes(std::size_t size) {
  auto data = std::make_shared<bytes>(size);
  for (std::size_t i = 0; i < size; ++i) data->at(i) = static_cast<std::uint8_t>(i * 31 + 5);
  return data;
}

// Wraps an answer as a successful result. A null json passed here is still a success, one with an
// empty body, which is how the "no receipt" case differs from a failed call.
commands::result<json> ok(json value) { return value; }

// What ends the transfer when `steps` take `outcome`: its text, or none.
template <class Steps>
std::optional<std::string> take(Steps& steps, const commands::result<json>& outcome) {
  const commands::result<commands::no_value> taken = steps.take(outcome);
  if (taken.ok()) return std::nullopt;
  return taken.error();
}

TEST(UploadSteps, SendsBeginEveryChunkAndFinishThenChecksTheReceipt) {
  // Two full chunks and a short one of 10 bytes, three calls in all. The size of 32778 written out
  // below follows from a chunk_size of 16384, so the two have to change together.
  const auto data = test_bytes(chunk_size * 2 + 10);
  upload_steps steps("keldfs", data, "u-1");
  EXPECT_EQ(steps.digest(), sha256_text(*data));

  json begin = json::parse(*steps.next_call());
  EXPECT_EQ(begin["name"], "keldfs_object_begin");
  // Both sides are compared as parsed JSON, so key order and spacing do not matter. The upload id
  // and the digest of the whole content are fixed here, before any chunk is sent.
  EXPECT_EQ(begin["arguments"]["params"],
            json::parse(R"({"upload":"u-1","size":32778,"digest":")" + steps.digest() + R"(","ttl":3600})"));
  EXPECT_EQ(begin["confirm"], true);
  EXPECT_EQ(begin["idempotency_key"], "u-1-begin");
  ASSERT_FALSE(take(steps, ok(json::object())));

  // Collects the decoded pieces, so that the comparison after the loop shows that the chunks cover
  // the content in order, without gaps or overlap.
  bytes rebuilt;
  for (std::uint64_t position = 0; position < 3; ++position) {
    ASSERT_EQ(steps.current(), phase::chunks);
    const json chunk = json::parse(*steps.next_call());
    const json& params = chunk["arguments"]["params"];
    EXPECT_EQ(chunk["name"], "keldfs_object_chunk_put");
    EXPECT_EQ(chunk["idempotency_key"], "u-1-chunk-" + std::to_string(position));
    EXPECT_EQ(params["position"], position);
    bytes piece;
    ASSERT_TRUE(decode_base64(params["data_base64"].get<std::string>(), piece));
    // The chunk's digest covers the decoded bytes, not the base64 text that carries them.
    EXPECT_EQ(params["digest"], sha256_text(piece));
    rebuilt.insert(rebuilt.end(), piece.begin(), piece.end());
    ASSERT_FALSE(take(steps, ok(json::object())));
    // done() counts bytes whose chunk has been answered: 16384, then 32768, then 32778.
    EXPECT_EQ(steps.done(), rebuilt.size());
  }
  EXPECT_EQ(rebuilt, *data);

  ASSERT_EQ(steps.current(), phase::finish);
  const json finish = json::parse(*steps.next_call());
  EXPECT_EQ(finish["name"], "keldfs_object_finish");
  EXPECT_EQ(finish["idempotency_key"], "u-1-finish");
  // The digest and length have to match the upload. The additional field does no harm, and the
  // receipt is kept whole, as the check below shows.
  const json receipt{{"digest", steps.digest()}, {"length", data->size()}, {"manifest_digest", "sha256:m"}};
  ASSERT_FALSE(take(steps, ok(receipt)));
  EXPECT_EQ(steps.current(), phase::done);
  EXPECT_EQ(steps.receipt(), receipt);
  EXPECT_FALSE(steps.next_call());
}

TEST(UploadSteps, FailuresKeepThePagesTexts) {
  const auto data = test_bytes(100);
  struct failing {
    const char* name;
    // The content of 100 bytes fits in one chunk, so 0 makes begin fail, 1 the only chunk and 2
    // the finish.
    int calls_before; // answered well before the failing one
    commands::result<json> outcome;
    std::string error;
  };
  const std::string digest = sha256_text(*data);
  // A refused begin gives its text unchanged, while later failures get the upload's id in front.
  // The receipt's length has to be a JSON number: the text "100" is refused even though it reads
  // the same.
  const failing cases[] = {
      {"begin refused", 0, commands::fail("Unknown tool: x_object_begin"), "Unknown tool: x_object_begin"},
      {"chunk refused", 1, commands::fail("HTTP 500: Internal Server Error"),
       "Upload u: HTTP 500: Internal Server Error"},
      {"network", 1, commands::fail("Load failed"), "Upload u: Load failed"},
      {"other digest", 2, ok(json{{"digest", "sha256:00"}, {"length", 100}}),
       "Upload u: Final object receipt differs from uploaded content"},
      {"other length", 2, ok(json{{"digest", digest}, {"length", 99}}),
       "Upload u: Final object receipt differs from uploaded content"},
      {"length as text", 2, ok(json{{"digest", digest}, {"length", "100"}}),
       "Upload u: Final object receipt differs from uploaded content"},
      {"no receipt", 2, ok(json()), "Upload u: Final object receipt differs from uploaded content"},
  };
  for (const auto& item : cases) {
    upload_steps steps("holm", data, "u");
    for (int i = 0; i < item.calls_before; ++i) ASSERT_FALSE(take(steps, ok(json::object()))) << item.name;
    // take() returns an optional, so a transfer that wrongly carries on gives no value and fails
    // this comparison too.
    EXPECT_EQ(take(steps, item.outcome), item.error) << item.name;
    EXPECT_EQ(steps.current(), phase::failed) << item.name;
  }
}

TEST(UploadSteps, EmptyFileGoesFromBeginToFinish) {
  // Zero bytes make zero chunks, so the answer to begin leads straight to finish with no empty
  // chunk call between.
  upload_steps steps("keldfs", std::make_shared<bytes>(), "u");
  ASSERT_FALSE(take(steps, ok(json::object())));
  EXPECT_EQ(steps.current(), phase::finish);
}

// A gateway's answers for an object, with one thing changed per case.
struct object_answers {
  bytes data;
  json reference() const { return json{{"length", data.size()}, {"digest", sha256_text(data)}}; }
  // The last piece is cut at the end of the data: with chunk_size + 3 bytes, position 1 gives 3
  // bytes. The position has to lie within the object, since the start is not clamped.
  json chunk(std::uint64_t position) const {
    const std::size_t start = position * chunk_size;
    const bytes piece(data.begin() + start, data.begin() + std::min(data.size(), start + chunk_size));
    return json{{"data_base64", encode_base64(piece)}, {"digest", sha256_text(piece)}};
  }
};

TEST(DownloadSteps, VerifiedBytesOnlyWhenEveryCheckPassed) {
  const object_answers gateway{*test_bytes(chunk_size + 3)};
  download_steps steps("pakko", "obj");
  // The caller supplies the idempotency key for each download call, whereas an upload derives its
  // keys from its id. Reads also go out with confirm false, unlike the begin of an upload.
  const json reference = json::parse(*steps.next_call("k1"));
  EXPECT_EQ(reference, json::parse(R"({"name":"pakko_object_reference","arguments":{"params":{"object":"obj"}},)"
                                   R"("confirm":false,"idempotency_key":"k1"})"));
  ASSERT_FALSE(take(steps, ok(gateway.reference())));
  for (std::uint64_t position = 0; position < 2; ++position) {
    const json call = json::parse(*steps.next_call("k"));
    EXPECT_EQ(call["name"], "pakko_object_chunk_get");
    EXPECT_EQ(call["arguments"]["params"],
              json::parse(R"({"object":"obj","position":)" + std::to_string(position) + "}"));
    EXPECT_EQ(call["confirm"], false);
    ASSERT_FALSE(take(steps, ok(gateway.chunk(position))));
  }
  EXPECT_EQ(steps.current(), phase::done);
  EXPECT_EQ(steps.digest(), sha256_text(gateway.data));
  EXPECT_EQ(*steps.take_bytes(), gateway.data);
}

// Calls written ahead are exactly the calls the steps make next, chunks only, none past the last.
TEST(DownloadSteps, ChunkReadsGoAheadUpToTheLastChunk) {
  // Three full chunks and 3 bytes make four chunks, positions 0 to 3.
  const object_answers gateway{*test_bytes(chunk_size * 3 + 3)};
  download_steps steps("pakko", "obj");
  EXPECT_FALSE(steps.call_ahead(1, "k")); // the length is not known before the reference
  ASSERT_FALSE(take(steps, ok(gateway.reference())));
  for (std::uint64_t position = 0; position < 4; ++position) {
    // The distance counts from the chunk that is due now. At position 1, distances 1 and 2 give
    // chunks 2 and 3, and distance 3 gives nothing.
    for (std::size_t ahead = 1; position + ahead < 4; ++ahead) {
      const json call = json::parse(*steps.call_ahead(ahead, "k"));
      EXPECT_EQ(call["name"], "pakko_object_chunk_get");
      EXPECT_EQ(call["arguments"]["params"]["position"], position + ahead);
    }
    EXPECT_FALSE(steps.call_ahead(4 - position, "k")) << position; // past the last chunk
    // The answer is taken without next_call() having been asked for, so the position moves on by
    // answers alone.
    ASSERT_FALSE(take(steps, ok(gateway.chunk(position))));
  }
  EXPECT_EQ(steps.current(), phase::done);
  EXPECT_FALSE(steps.call_ahead(1, "k"));
}

TEST(UploadSteps, ChunkCallsGoAheadButNeitherBeginNorFinish) {
  const auto data = test_bytes(chunk_size * 2 + 1);
  upload_steps steps("keldfs", data, "u-1");
  EXPECT_FALSE(steps.call_ahead(1)); // no chunk before the lease is granted
  ASSERT_FALSE(take(steps, ok(json::object())));
  std::vector<std::string> ahead;
  // Chunk 0 is due, so these are the calls for chunks 1 and 2, written before any chunk is
  // answered.
  for (std::size_t n = 1; n < 3; ++n) ahead.push_back(*steps.call_ahead(n));
  EXPECT_FALSE(steps.call_ahead(3)); // past the last chunk; the finish waits for every answer
  for (const std::string& written : ahead) {
    ASSERT_FALSE(take(steps, ok(json::object())));
    // Compared as raw text, so the call written early has to equal the later one byte for byte,
    // including its idempotency key.
    EXPECT_EQ(*steps.next_call(), written);
  }
  // Chunk 2, the last one, is now due, so there is nothing left to write ahead.
  EXPECT_FALSE(steps.call_ahead(1));
  ASSERT_FALSE(take(steps, ok(json::object())));
  EXPECT_EQ(steps.current(), phase::finish);
  EXPECT_FALSE(steps.call_ahead(1));
}

TEST(DownloadSteps, FaultsGiveThePagesTexts) {
  const object_answers gateway{*test_bytes(chunk_size + 3)};
  // The bytes are right and only the digest is wrong, so the check of the single chunk has to
  // catch it.
  json altered = gateway.chunk(1);
  altered["digest"] = sha256_text(bytes{1, 2, 3});
  // The last 3 bytes and one more, sent with a digest that matches them. The chunk itself is
  // therefore consistent, and only the running length can give it away.
  bytes longer(gateway.data.begin() + chunk_size, gateway.data.end());
  longer.push_back(9);
  const json long_chunk{{"data_base64", encode_base64(longer)}, {"digest", sha256_text(longer)}};
  // Every chunk will match its own digest here, so the fault shows only when the whole object is
  // checked at the end.
  json other_digest = gateway.reference();
  other_digest["digest"] = sha256_text(bytes{});
  json short_reference = gateway.reference();
  // Still two chunks, but the second brings the total to chunk_size + 4 where the reference
  // promises chunk_size + 2.
  short_reference["length"] = chunk_size + 2;
  struct fault {
    const char* name;
    json reference;
    json second_chunk; // null: the reference already fails
    std::string error;
  };
  // A missing, negative or fractional length ends the download at the reference, before any chunk
  // is asked for. The limit case is one byte over max_transfer_bytes.
  const fault cases[] = {
      {"over the limit", json{{"length", max_transfer_bytes + 1}, {"digest", "d"}}, nullptr,
       "Browser download limit: 64 MiB"},
      {"no length", json{{"digest", "d"}}, nullptr, "Whole object integrity failed"},
      {"negative length", json{{"length", -1}}, nullptr, "Whole object integrity failed"},
      {"fractional length", json{{"length", 1.5}}, nullptr, "Whole object integrity failed"},
      {"chunk digest", gateway.reference(), altered, "Chunk integrity failed"},
      {"chunk not base64", gateway.reference(), json{{"data_base64", "%%%%"}, {"digest", "d"}},
       "Chunk integrity failed"},
      {"longer than its reference", short_reference, long_chunk, "Object length exceeded"},
      {"whole digest", other_digest, gateway.chunk(1), "Whole object integrity failed"},
  };
  for (const auto& item : cases) {
    download_steps steps("keldfs", "o");
    const auto first = take(steps, ok(item.reference));
    if (item.second_chunk.is_null()) {
      EXPECT_EQ(first, item.error) << item.name;
    } else {
      ASSERT_FALSE(first) << item.name;
      ASSERT_FALSE(take(steps, ok(gateway.chunk(0)))) << item.name;
      EXPECT_EQ(take(steps, ok(item.second_chunk)), item.error) << item.name;
    }
    EXPECT_EQ(steps.current(), phase::failed) << item.name;
    // No bytes are handed out after a failure, not even in the "whole digest" case, where every
    // chunk had arrived and passed.
    EXPECT_FALSE(steps.take_bytes()) << item.name;
  }
}

} // namespace
} // namespace quenra::transfer
