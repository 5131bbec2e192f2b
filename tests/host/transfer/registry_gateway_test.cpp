// The host's transfers against the real stand-in gateway on a loopback port: the same object up
// and down, the stand-in's faults, cancelling, and the gateway the window may not reach.
#include "follow_to_end.hpp"
#include "gateway_process.hpp"
#include "keldfs_request.hpp"
#include "transfer/registry.hpp"
#include "transfer/sha256.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <thread>

namespace quenra::transfer {
namespace {

namespace gw = gateway::testing;

// Gives each test its own gateway process, data folder and registry. Two threads run the io
// context, so transfers go on while the test thread blocks in a follow. The helpers upload and
// download run a whole transfer; tests of refusals and cancelling talk to the registry directly.
class TransferAgainstGateway : public ::testing::Test {
protected:
  void SetUp() override {
    m_gateway = std::make_unique<gw::gateway_process>(QUENRA_GATEWAY_BIN,
                                                      gw::start_options{.data_dir = m_dir.path(), .extra_args = {}});
    m_registry = std::make_shared<transfer_registry>([this] { return asio::any_io_executor(m_io.get_executor()); },
                                                     std::vector<std::string>{m_gateway->url()}, saved_dir());
    for (int i = 0; i < 2; ++i) m_threads.emplace_back([this] { m_io.run(); });
  }
  void TearDown() override {
    // The order matters: the fixture lets go of the registry, then the work guard, so run() can
    // return once no work is left. Joining with the guard still in place would wait for ever.
    m_registry.reset();
    m_work.reset();
    for (auto& thread : m_threads) thread.join();
  }

  json follow_to_end(const std::string& id) { return test_support::follow_to_end(*m_registry, id); }

  start_request request(std::string direction) {
    return test_support::keldfs_request(std::move(direction), m_gateway->url(), m_gateway->token());
  }

  // Runs an upload to its end and returns the final state. Checks use EXPECT because ASSERT needs
  // a function that returns void.
  json upload(const bytes& data) {
    auto item = request("upload");
    item.size = data.size();
    auto started = m_registry->start(item);
    EXPECT_TRUE(started.ok()) << started.error();
    // Crosses in two parts, the later one first, as parts the page sends side by side may come.
    const std::size_t half = data.size() / 2;
    // half rounds down, so 7 bytes cross as bytes 3 to 6 and then 0 to 2, with neither gap nor
    // overlap.
    EXPECT_TRUE(m_registry->take_body_part(started.value().ticket, half, std::span(data).subspan(half)).ok());
    EXPECT_TRUE(m_registry->take_body_part(started.value().ticket, 0, std::span(data).first(half)).ok());
    return follow_to_end(started.value().transfer);
  }

  // The ticket is redeemed whatever the end was, so fault tests can see that a failed transfer
  // hands out nothing; a refusal becomes a null pointer.
  std::pair<json, std::shared_ptr<bytes>> download(const std::string& object) {
    auto item = request("download");
    item.object = object;
    auto started = m_registry->start(item);
    EXPECT_TRUE(started.ok()) << started.error();
    const json end = follow_to_end(started.value().transfer);
    auto taken = m_registry->take_download(started.value().ticket);
    return {end, taken.ok() ? taken.value() : nullptr};
  }

  // A failed ASSERT leaves only this helper, so the calling test still runs on.
  void arm(const nlohmann::json& fault) {
    auto client = m_gateway->client();
    const auto answer = client->Post("/_standin/faults", fault.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
  }

  std::filesystem::path saved_dir() const { return m_dir.path() / "saved"; }

  // Makes a repeatable pattern: byte i is the low eight bits of i * 7919 / 8. For i = 1 that is
  // 989, stored as 221.
  static bytes test_bytes(std::size_t size) {
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    return data;
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the gateway
  // process that keeps its data there.
  gw::temp_dir m_dir;
  std::unique_ptr<gw::gateway_process> m_gateway;
  asio::io_context m_io;
  // Keeps run() from returning while there is nothing to do; without it the threads could end
  // before the first transfer starts.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
  std::vector<std::thread> m_threads;
  std::shared_ptr<transfer_registry> m_registry;
};

TEST_F(TransferAgainstGateway, ObjectGoesUpAndComesBackVerified) {
  // The odd 123 bytes make the last chunk a short one.
  const bytes data = test_bytes(chunk_size * 5 + 123);
  const json up = upload(data);
  ASSERT_EQ(up["phase"], "done") << up.dump();
  EXPECT_EQ(up["done"], data.size());
  EXPECT_EQ(up["receipt"]["digest"], sha256_text(data));
  EXPECT_EQ(up["receipt"]["length"], data.size());

  // The download asks for the object by manifest_digest, while digest is the hash of the content
  // itself.
  const auto [end, bytes_back] = download(up["receipt"]["manifest_digest"]);
  ASSERT_EQ(end["phase"], "done") << end.dump();
  EXPECT_EQ(end["digest"], sha256_text(data));
  ASSERT_TRUE(bytes_back);
  EXPECT_EQ(*bytes_back, data);
  // Handed out once, then forgotten.
  EXPECT_EQ(m_registry->size(), 0u);
}

TEST_F(TransferAgainstGateway, FaultsEndWithThePagesMessageAndHandOutNothing) {
  const bytes data = test_bytes(chunk_size * 3 + 5);
  const json stored = upload(data);
  ASSERT_EQ(stored["phase"], "done");
  const std::string object = stored["receipt"]["manifest_digest"];
  // upload tells which direction meets the fault. Download cases fetch the object stored above,
  // before a fault was armed, so a failure comes from the transfer and not from bad stored
  // content.
  struct fault_case {
    const char* name;
    bool upload;
    nlohmann::json fault;
    const char* message; // a regular expression over the whole text
  };
  // Upload errors contain a 36-character identifier the test cannot know, hence the patterns.
  // Three extra bytes end in the length message, while three missing ones are reported through the
  // digest of the whole object.
  const fault_case cases[] = {
      {"wrong chunk digest", false, {{"corrupt_chunk_digest", 1}}, "Chunk integrity failed"},
      {"altered chunk", false, {{"corrupt_chunk", 0}}, "Chunk integrity failed"},
      {"object longer than its reference", false, {{"extra_bytes", 3}}, "Object length exceeded"},
      {"object shorter, whole digest wrong", false, {{"missing_bytes", 3}}, "Whole object integrity failed"},
      {"5xx on a chunk get", false, {{"status", 500}, {"error", "boom"}, {"tool", "keldfs_object_chunk_get"}}, "boom"},
      {"5xx on a chunk put",
       true,
       {{"status", 503}, {"error", "busy"}, {"tool", "keldfs_object_chunk_put"}},
       "Upload [0-9a-f-]{36}: busy"},
      {"dropped on a chunk put", true, {{"drop", "keldfs_object_chunk_put"}}, "Upload [0-9a-f-]{36}: Load failed"},
      {"dropped on a chunk get", false, {{"drop", "keldfs_object_chunk_get"}}, "Load failed"},
      {"wrong receipt",
       true,
       {{"receipt_mismatch", true}},
       "Upload [0-9a-f-]{36}: Final object receipt differs from uploaded content"},
  };
  for (const auto& item : cases) {
    arm(item.fault);
    json end;
    // Stays null in upload cases, so the check on it below says something only about downloads.
    std::shared_ptr<bytes> handed;
    if (item.upload) {
      end = upload(data);
    } else {
      std::tie(end, handed) = download(object);
    }
    EXPECT_EQ(end["phase"], "failed") << item.name << ": " << end.dump();
    EXPECT_TRUE(std::regex_match(end.value("error", std::string()), std::regex(item.message)))
        << item.name << ": " << end.dump();
    EXPECT_FALSE(handed) << item.name;
    auto client = m_gateway->client();
    // Cleared so that the next case meets only its own fault.
    client->Delete("/_standin/faults");
    // A transfer that failed on the link keeps its slot for a resume until it is let go.
    m_registry->cancel_all();
  }
}

TEST_F(TransferAgainstGateway, GatewayStoppedMidTransferIsANetworkFailure) {
  const bytes data = test_bytes(chunk_size * 64);
  // The 300 ms held back on chunk puts keeps the upload under way when the gateway is stopped
  // after 500 ms.
  arm({{"delay_ms", 300}, {"tool", "keldfs_object_chunk_put"}});
  auto item = request("upload");
  item.size = data.size();
  auto started = m_registry->start(item);
  ASSERT_TRUE(started.ok());
  // The whole object crosses as one part, so chunk_size * 64 must not exceed max_part_bytes.
  ASSERT_TRUE(m_registry->take_body_part(started.value().ticket, 0, data).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  m_gateway->stop();
  const json end = follow_to_end(started.value().transfer);
  EXPECT_EQ(end["phase"], "failed");
  EXPECT_TRUE(std::regex_match(end.value("error", std::string()), std::regex("Upload [0-9a-f-]{36}: Load failed")))
      << end.dump();
}

TEST_F(TransferAgainstGateway, CancelStopsTheChunkCallsAtOnce) {
  const bytes data = test_bytes(chunk_size * 64);
  // With 100 ms per chunk put, the 350 ms before the cancel let some calls through but not the 64
  // that the object needs.
  arm({{"delay_ms", 100}, {"tool", "keldfs_object_chunk_put"}});
  auto item = request("upload");
  item.size = data.size();
  auto started = m_registry->start(item);
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(m_registry->take_body_part(started.value().ticket, 0, data).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  ASSERT_TRUE(m_registry->cancel(started.value().transfer).ok());
  const json end = follow_to_end(started.value().transfer);
  EXPECT_EQ(end["phase"], "cancelled");
  auto client = m_gateway->client();
  const auto seen = [&client] {
    const auto log = nlohmann::json::parse(client->Get("/_standin/requests")->body);
    return log["requests"].size();
  };
  // The call in flight at the cancel is logged when the stand-in's delay ends; none comes after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t after_cancel = seen();
  // Four times the fault's delay: if chunk calls still went out, more would be logged by now and
  // the two counts would differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(seen(), after_cancel);
  // A count this far below 64 chunks shows that the cancel ended the upload, not its completion.
  EXPECT_LT(after_cancel, 20u);
}

TEST_F(TransferAgainstGateway, RefusesWhatTheWindowMayNotDo) {
  auto elsewhere = request("download");
  elsewhere.object = "x";
  // Scheme and port are the allowed ones, so the different host alone causes the refusal.
  elsewhere.gateway = "http://127.0.0.2:" + std::to_string(m_gateway->port());
  const auto refused = m_registry->start(elsewhere);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Transfers may only go to the gateway this window may reach: " + elsewhere.gateway);

  auto large = request("upload");
  large.size = max_transfer_bytes + 1;
  EXPECT_EQ(m_registry->start(large).error(), "Browser upload limit: 64 MiB per file");

  auto waiting = request("upload");
  waiting.size = 10;
  std::vector<std::string> tickets;
  // These uploads receive no bytes, so they stay open and hold their slots until the limit is
  // reached.
  for (std::size_t i = 0; i < max_transfers_per_window; ++i) {
    auto started = m_registry->start(waiting);
    ASSERT_TRUE(started.ok());
    tickets.push_back(started.value().ticket);
  }
  EXPECT_EQ(m_registry->start(waiting).error(), "Too many transfers at once (at most 4 per window)");
  const bytes eleven(11, 1);
  // The upload announced 10 bytes, so 11 are too many. Five at offset 5 fill bytes 5 to 9. Three
  // at offset 3 would cover byte 5, which is already there, so they are out of order. Offset 11
  // lies past the end.
  EXPECT_EQ(m_registry->take_body_part(tickets[0], 0, eleven).error(), "Transfer bytes exceed the announced size");
  EXPECT_TRUE(m_registry->take_body_part(tickets[0], 5, std::span(eleven).first(5)).ok());
  EXPECT_EQ(m_registry->take_body_part(tickets[0], 3, std::span(eleven).first(3)).error(),
            "Transfer bytes out of order");
  EXPECT_EQ(m_registry->take_body_part(tickets[0], 11, std::span(eleven).first(1)).error(),
            "Transfer bytes exceed the announced size");
  EXPECT_FALSE(m_registry->take_body_part("no-such-ticket", 0, std::span(eleven).first(5)).ok());
  m_registry->cancel_all();
  EXPECT_EQ(m_registry->size(), 0u);
  // Ten bytes at offset 0 would have fitted this upload exactly; they are refused because
  // cancel_all ended it.
  EXPECT_FALSE(m_registry->take_body_part(tickets[1], 0, std::span(eleven).first(10)).ok());
}

TEST_F(TransferAgainstGateway, SavedDownloadBecomesANewFileOnce) {
  const bytes data = test_bytes(chunk_size * 2 + 9);
  const json up = upload(data);
  ASSERT_EQ(up["phase"], "done") << up.dump();
  const auto save = [this](const std::string& id, const std::string& name) {
    std::promise<commands::result<std::string>> answered;
    m_registry->save_download(
        id, name, [&answered](commands::result<std::string> answer) { answered.set_value(std::move(answer)); });
    return answered.get_future().get();
  };
  // Follows the download to its end but leaves the ticket unredeemed, so the bytes are still held
  // for save_download.
  const auto start_download = [&] {
    auto item = request("download");
    item.object = up["receipt"]["manifest_digest"];
    auto started = m_registry->start(item);
    EXPECT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(follow_to_end(started.value().transfer)["phase"], "done");
    return started.value().transfer;
  };

  // A second download of the same name takes a numbered name; the first file is left as it was.
  for (const char* expected : {"verified-object.bin", "verified-object (1).bin"}) {
    const std::string id = start_download();
    // A refused name does not use up the download: the same id is saved under a good name next.
    EXPECT_EQ(save(id, "../escape.bin").error(), "Invalid file name");
    const auto saved = save(id, "verified-object.bin");
    ASSERT_TRUE(saved.ok()) << saved.error();
    const std::filesystem::path file = json::parse(saved.value())["file"].get<std::string>();
    EXPECT_EQ(file, saved_dir() / expected);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(bytes(std::istreambuf_iterator<char>(in), {}), data);
    // Saved once, then forgotten.
    EXPECT_EQ(save(id, "verified-object.bin").error(), "Unknown transfer");
    EXPECT_EQ(m_registry->size(), 0u);
  }
  // Exactly the two saved files, so no temporary file is left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saved_dir()), {}), 2);
}

// An upload that gets nothing ends after the idle bound, a cancelled one at once; either way its
// slot is free for the next transfer, and its end can still be followed.
TEST_F(TransferAgainstGateway, AbandonedUploadsFreeTheirSlots) {
  // Its own registry with an idle bound of 200 ms lets the uploads run out quickly, while
  // m_registry keeps its default.
  auto idle = std::make_shared<transfer_registry>([this] { return asio::any_io_executor(m_io.get_executor()); },
                                                  std::vector<std::string>{m_gateway->url()}, saved_dir(),
                                                  std::chrono::milliseconds(200));
  auto waiting = request("upload");
  waiting.size = 10;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < max_transfers_per_window; ++i) ids.push_back(idle->start(waiting).value().transfer);
  EXPECT_EQ(idle->start(waiting).error(), "Too many transfers at once (at most 4 per window)");
  // Following also waits out the idle bound, since no final phase comes before the upload has
  // failed for want of bytes.
  for (const auto& id : ids) {
    const json end = test_support::follow_to_end(*idle, id);
    EXPECT_EQ(end["phase"], "failed") << end.dump();
    EXPECT_EQ(end["error"], receive_idle_error);
  }
  ASSERT_TRUE(idle->start(waiting).ok());
  idle->cancel_all();

  // A cancel frees the slot before anyone follows the end, which is then still told.
  ids.clear();
  for (std::size_t i = 0; i < max_transfers_per_window; ++i) ids.push_back(m_registry->start(waiting).value().transfer);
  ASSERT_TRUE(m_registry->cancel(ids[0]).ok());
  // The four uploads had filled the window, so this start can only succeed in the slot the cancel
  // freed.
  ASSERT_TRUE(m_registry->start(waiting).ok());
  EXPECT_EQ(follow_to_end(ids[0])["phase"], "cancelled");
  m_registry->cancel_all();
}

// A part is judged before it is kept: where it may go and how long it may be.
TEST_F(TransferAgainstGateway, PartsAreJudgedBeforeTheyAreRead) {
  auto item = request("upload");
  item.size = 10;
  const auto ticket = m_registry->start(item).value().ticket;
  EXPECT_EQ(m_registry->part_room("no-such-ticket", 0).error(), "Unknown transfer");
  // room is how many bytes may come at this offset, and refusal is the message for a part that is
  // longer. An error instead means that no part may start there.
  EXPECT_EQ(m_registry->part_room(ticket, 0).value().room, 10u);
  EXPECT_EQ(m_registry->part_room(ticket, 0).value().refusal, "Transfer bytes exceed the announced size");
  EXPECT_EQ(m_registry->part_room(ticket, 11).error(), "Transfer bytes exceed the announced size");
  const bytes five(5, 7);
  // Fills bytes 6 to 9 of 10. Offset 7 is then taken, and offset 2 has room for 4 bytes, up to
  // byte 5. A longer part would now run into received bytes, so the refusal changes from size to
  // order.
  ASSERT_TRUE(m_registry->take_body_part(ticket, 6, std::span(five).first(4)).ok());
  EXPECT_EQ(m_registry->part_room(ticket, 7).error(), "Transfer bytes out of order");
  EXPECT_EQ(m_registry->part_room(ticket, 2).value().room, 4u);
  EXPECT_EQ(m_registry->part_room(ticket, 2).value().refusal, "Transfer bytes out of order");
  // A refused part leaves the received bytes as they were: the gap is still free.
  EXPECT_FALSE(m_registry->take_body_part(ticket, 4, five).ok());
  // Five bytes at offset 4 would have reached byte 8, but only 4 and 5 were free. Neither was
  // filled, so offset 0 still has room for all 6.
  EXPECT_EQ(m_registry->part_room(ticket, 0).value().room, 6u);

  auto large = request("upload");
  // From offset 1 more bytes are free than one part may carry, so the part limit decides both the
  // room and the message.
  large.size = max_part_bytes * 2;
  const auto large_ticket = m_registry->start(large).value().ticket;
  EXPECT_EQ(m_registry->part_room(large_ticket, 1).value().room, max_part_bytes);
  EXPECT_EQ(m_registry->part_room(large_ticket, 1).value().refusal, "Transfer part too large (at most 4 MiB)");
  m_registry->cancel_all();
}

// The outcome of a transfer stays knowable until a follow collects it, whatever cancel said.
TEST_F(TransferAgainstGateway, CancelAfterTheEndKeepsTheOutcome) {
  const bytes data = test_bytes(chunk_size + 3);
  auto item = request("upload");
  item.size = data.size();
  const auto started = m_registry->start(item).value();
  ASSERT_TRUE(m_registry->take_body_part(started.ticket, 0, data).ok());
  // Waits (without collecting the end) until the stand-in has stored the object.
  for (int tries = 0; tries < 200; ++tries) {
    // The request log is asked because a follow would collect the end. With 20 ms between tries,
    // 200 tries wait about 4 seconds at least.
    auto client = m_gateway->client();
    const auto log = nlohmann::json::parse(client->Get("/_standin/requests")->body);
    if (log["requests"].dump().find("keldfs_object_finish") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The log shows that the finish call arrived, not that the registry has handled its answer. The
  // pause leaves time for that, so the cancel meets a transfer that has ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(m_registry->cancel(started.transfer).ok());
  const json end = follow_to_end(started.transfer);
  EXPECT_EQ(end["phase"], "done") << end.dump();
  EXPECT_EQ(end["receipt"]["digest"], sha256_text(data));
  // Collected: then forgotten.
  EXPECT_EQ(follow_to_end(started.transfer)["error"], "Unknown transfer");
}

// A save that fails keeps the verified bytes, so the user can fix the folder and save again.
TEST_F(TransferAgainstGateway, FailedSaveKeepsTheVerifiedDownload) {
  const bytes data = test_bytes(chunk_size + 1);
  const json up = upload(data);
  ASSERT_EQ(up["phase"], "done") << up.dump();
  // A plain file at this path keeps the folder from being made. The temporary stream closes at the
  // end of the statement, so the file is in place before the save.
  std::ofstream(saved_dir()) << "a file where the folder should be";
  auto item = request("download");
  item.object = up["receipt"]["manifest_digest"];
  const auto id = m_registry->start(item).value().transfer;
  ASSERT_EQ(follow_to_end(id)["phase"], "done");
  const auto save = [this, &id] {
    std::promise<commands::result<std::string>> answered;
    m_registry->save_download(
        id, "object.bin", [&answered](commands::result<std::string> answer) { answered.set_value(std::move(answer)); });
    return answered.get_future().get();
  };
  const auto failed = save();
  ASSERT_FALSE(failed.ok());
  // rfind from position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(failed.error().rfind("Could not save the file: ", 0), 0u) << failed.error();
  // With the obstacle gone, the second save uses the same id and no new download, so it succeeds
  // only if the bytes were kept.
  std::filesystem::remove(saved_dir());
  const auto saved = save();
  ASSERT_TRUE(saved.ok()) << saved.error();
  std::ifstream in(saved_dir() / "object.bin", std::ios::binary);
  EXPECT_EQ(bytes(std::istreambuf_iterator<char>(in), {}), data);
  EXPECT_EQ(m_registry->size(), 0u);
}

} // namespace
} // namespace quenra::transfer
