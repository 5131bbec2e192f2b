// Calls written ahead of their answers, against the real stand-in behind the project's delay
// proxy: the order the gateway receives them in, what a failure in the middle shows, a gateway
// that stops answering, and a cancel while it is stopped.
#include "delay_link.hpp"
#include "follow_to_end.hpp"
#include "gateway_process.hpp"
#include "keldfs_request.hpp"
#include "transfer/calls_ahead.hpp"
#include "transfer/registry.hpp"
#include "transfer/sha256.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <regex>
#include <thread>

#include <signal.h>

namespace quenra::transfer {
namespace {

namespace gw = gateway::testing;

bytes test_bytes(std::size_t size) {
  bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  return data;
}

class CallsAhead : public ::testing::Test {
protected:
  void SetUp() override {
    m_gateway = std::make_unique<gw::gateway_process>(QUENRA_GATEWAY_BIN,
                                                      gw::start_options{.data_dir = m_dir.path(), .extra_args = {}});
    m_link.emplace(m_gateway->port(), test_support::link_options{.delay_ms = 5, .rate_mbit = 1000});
    m_registry = std::make_shared<transfer_registry>([this] { return asio::any_io_executor(m_io.get_executor()); },
                                                     std::vector<std::string>{m_link->url()});
    m_thread = std::thread([this] { m_io.run(); });
  }
  void TearDown() override {
    if (m_frozen) kill(m_gateway->pid(), SIGCONT);
    m_registry.reset();
    m_work.reset();
    m_thread.join();
  }

  start_request request(std::string direction) {
    return test_support::keldfs_request(std::move(direction), m_link->url(), m_gateway->token());
  }

  std::string start_upload(const bytes& data) {
    auto item = request("upload");
    item.size = data.size();
    auto started = m_registry->start(item);
    EXPECT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(m_registry->take_body_part(started.value().ticket, 0, data).ok());
    return started.value().transfer;
  }

  void arm(const nlohmann::json& fault) {
    const auto answer = m_gateway->client()->Post("/_standin/faults", fault.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
  }

  // The positions of the chunk calls the gateway received, in the order it received them.
  std::vector<std::int64_t> chunk_positions(const std::string& tool) {
    const auto log = nlohmann::json::parse(m_gateway->client()->Get("/_standin/requests")->body);
    std::vector<std::int64_t> positions;
    for (const auto& entry : log["requests"]) {
      const auto& body = entry["body"];
      if (body.is_object() && body.value("name", "") == tool) {
        positions.push_back(body["arguments"]["params"]["position"].get<std::int64_t>());
      }
    }
    return positions;
  }

  // How many calls of `tool` the gateway answered (a dropped answer is none).
  std::size_t answered_calls(const std::string& tool) {
    const auto log = nlohmann::json::parse(m_gateway->client()->Get("/_standin/requests")->body);
    std::size_t answered = 0;
    for (const auto& entry : log["requests"]) {
      const auto& body = entry["body"];
      if (body.is_object() && body.value("name", "") == tool && !entry.value("dropped", false)) ++answered;
    }
    return answered;
  }

  // Follows until the phase is `wanted` (or the transfer ended).
  void wait_for_phase(const std::string& id, const std::string& wanted) {
    for (;;) {
      std::promise<commands::result<std::string>> answered;
      m_registry->follow(id, [&answered](commands::result<std::string> answer) { answered.set_value(answer); });
      const auto answer = answered.get_future().get();
      ASSERT_TRUE(answer.ok());
      const std::string phase = json::parse(answer.value())["phase"];
      if (phase == wanted || phase == "done" || phase == "failed" || phase == "cancelled") return;
    }
  }

  // Follows until some bytes are acknowledged (or the transfer ended).
  void wait_for_progress(const std::string& id) {
    for (;;) {
      std::promise<commands::result<std::string>> answered;
      m_registry->follow(id, [&answered](commands::result<std::string> answer) { answered.set_value(answer); });
      const auto answer = answered.get_future().get();
      ASSERT_TRUE(answer.ok());
      const json state = json::parse(answer.value());
      if (state["done"].get<std::uint64_t>() > 0 || state["phase"] == "failed" || state["phase"] == "done") return;
    }
  }

  void freeze_gateway() {
    ASSERT_EQ(kill(m_gateway->pid(), SIGSTOP), 0);
    m_frozen = true;
  }

  gw::temp_dir m_dir;
  std::unique_ptr<gw::gateway_process> m_gateway;
  std::optional<test_support::delay_link> m_link;
  asio::io_context m_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
  std::thread m_thread;
  std::shared_ptr<transfer_registry> m_registry;
  bool m_frozen = false;
};

TEST_F(CallsAhead, GatewayReceivesEveryChunkOnceInPositionOrder) {
  const bytes data = test_bytes(chunk_size * 40 + 7);
  const json up = test_support::follow_to_end(*m_registry, start_upload(data));
  ASSERT_EQ(up["phase"], "done") << up.dump();
  EXPECT_EQ(up["receipt"]["digest"], sha256_text(data));
  std::vector<std::int64_t> expected(41);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(chunk_positions("keldfs_object_chunk_put"), expected);

  auto down = request("download");
  down.object = up["receipt"]["manifest_digest"];
  const auto started = m_registry->start(down);
  ASSERT_TRUE(started.ok());
  const json end = test_support::follow_to_end(*m_registry, started.value().transfer);
  ASSERT_EQ(end["phase"], "done") << end.dump();
  const auto fetched = m_registry->take_download(started.value().ticket);
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(*fetched.value(), data);
  EXPECT_EQ(chunk_positions("keldfs_object_chunk_get"), expected);
}

// The first chunk fails while the chunks behind it are already on their way (the gateway refuses
// those as out of order): the user sees the first chunk's own answer, and no progress past it.
TEST_F(CallsAhead, FirstFailedAnswerIsTheOneReported) {
  arm({{"tool", "keldfs_object_chunk_put"}, {"status", 503}, {"error", "chunk store unavailable"}, {"times", 1}});
  const bytes data = test_bytes(chunk_size * 40);
  const json end = test_support::follow_to_end(*m_registry, start_upload(data));
  EXPECT_EQ(end["phase"], "failed");
  EXPECT_TRUE(
      std::regex_match(end.value("error", std::string()), std::regex("Upload [0-9a-f-]{36}: chunk store unavailable")))
      << end.dump();
  EXPECT_EQ(end["done"], 0);
}

TEST_F(CallsAhead, AFrozenGatewayEndsTheCallAtItsDeadline) {
  freeze_gateway();
  auto target = resolve_gateway(m_link->url(), {m_link->url()});
  ASSERT_TRUE(target.ok());
  const strand exec = asio::make_strand(m_io.get_executor());
  gateway_connection connection(exec, target.value(), nullptr, std::chrono::milliseconds(300));
  const call_plan plan{
      .call =
          [](std::size_t ahead) {
            return ahead == 0 ? std::optional<std::string>(R"({"name":"keldfs_object_reference"})") : std::nullopt;
          },
      .take = [](const commands::result<json>& outcome) -> commands::result<commands::no_value> {
        if (!outcome.ok()) return outcome.failure();
        return commands::no_value{};
      },
      .moved = [] {},
      .stopped = [] { return false; },
  };
  auto ended = asio::co_spawn(exec, make_calls(connection, {}, plan), asio::use_future);
  const std::optional<call_failure> failure = ended.get();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, gateway_timeout);
  // A gateway that stopped answering may be resumed.
  EXPECT_TRUE(failure->resumable);
}

// A cancel ends the transfer at once whatever call is out, the finish included, even when the
// gateway never answers it.
TEST_F(CallsAhead, CancelEndsAtOnceWhileTheGatewayIsFrozen) {
  for (const std::string phase : {"chunks", "finish"}) {
    arm({{"tool", phase == "chunks" ? "keldfs_object_chunk_put" : "keldfs_object_finish"}, {"delay_ms", 300}});
    const std::string id = start_upload(test_bytes(chunk_size * 8));
    wait_for_phase(id, phase);
    freeze_gateway();
    ASSERT_TRUE(m_registry->cancel(id).ok());
    EXPECT_EQ(test_support::follow_to_end(*m_registry, id)["phase"], "cancelled") << phase;
    kill(m_gateway->pid(), SIGCONT);
    m_frozen = false;
    m_gateway->client()->Delete("/_standin/faults");
  }
}

// Fail, then resume, then verified: a broken connection or a stopped gateway leaves the transfer
// resumable; the resume sends no chunk the gateway acknowledged and fetches no verified chunk again.
TEST_F(CallsAhead, ResumeGoesOnFromTheFirstCallNotAnswered) {
  struct resume_case {
    const char* name;
    bool upload;
    nlohmann::json fault;
    bool from_start = false; // armed before the transfer starts, with no chunk slowed
  };
  const resume_case cases[] = {
      {"upload, connection dropped", true, {{"tool", "keldfs_object_chunk_put"}, {"drop", true}, {"times", 1}}},
      {"download, connection dropped", false, {{"tool", "keldfs_object_chunk_get"}, {"drop", true}, {"times", 1}}},
      // The calls written behind it are never read, so writing fails while answers are still owed.
      {"upload, connection dropped after the call ran",
       true,
       {{"tool", "keldfs_object_chunk_put"}, {"drop", true}, {"after_call", true}, {"times", 1}}},
      {"upload, connection dropped at the fourth chunk while calls are written",
       true,
       {{"tool", "keldfs_object_chunk_put"}, {"skip", 3}, {"drop", true}, {"after_call", true}, {"times", 1}},
       true},
      {"download, connection dropped at the fourth read while calls are written",
       false,
       {{"tool", "keldfs_object_chunk_get"}, {"skip", 3}, {"drop", true}, {"times", 1}},
       true},
  };
  // Slowed so that the fault, armed once the first chunks are acknowledged, finds the rest to come.
  const auto slow = [](bool upload) {
    return nlohmann::json{{"tool", upload ? "keldfs_object_chunk_put" : "keldfs_object_chunk_get"}, {"delay_ms", 20}};
  };
  const bytes data = test_bytes(chunk_size * 24 + 5);
  const json stored = test_support::follow_to_end(*m_registry, start_upload(data));
  ASSERT_EQ(stored["phase"], "done") << stored.dump();
  for (const auto& item : cases) {
    m_gateway->client()->Delete("/_standin/requests");
    arm(item.from_start ? item.fault : slow(item.upload));
    std::string id;
    std::string ticket;
    if (item.upload) {
      id = start_upload(data);
    } else {
      auto down = request("download");
      down.object = stored["receipt"]["manifest_digest"];
      const auto started = m_registry->start(down);
      ASSERT_TRUE(started.ok());
      id = started.value().transfer;
      ticket = started.value().ticket;
    }
    if (!item.from_start) {
      wait_for_progress(id);
      arm(item.fault);
    }
    const json failed = test_support::follow_to_end(*m_registry, id);
    ASSERT_EQ(failed["phase"], "failed") << item.name << ": " << failed.dump();
    EXPECT_EQ(failed["resumable"], true) << item.name;
    const std::uint64_t kept_chunks = failed["done"].get<std::uint64_t>() / chunk_size;
    // Every answer the gateway gave an upload's chunk before the failure was taken, also those
    // that came while calls were still written: none of those chunks goes again. (A read's answer
    // is large enough to be still on its way when the gateway's close resets the connection.)
    if (item.upload) {
      EXPECT_EQ(kept_chunks, answered_calls("keldfs_object_chunk_put")) << item.name;
    }
    m_gateway->client()->Delete("/_standin/requests");

    ASSERT_TRUE(m_registry->resume(id, m_gateway->token()).ok()) << item.name;
    const json end = test_support::follow_to_end(*m_registry, id);
    ASSERT_EQ(end["phase"], "done") << item.name << ": " << end.dump();
    const auto resent = chunk_positions(item.upload ? "keldfs_object_chunk_put" : "keldfs_object_chunk_get");
    ASSERT_FALSE(resent.empty()) << item.name;
    EXPECT_EQ(static_cast<std::uint64_t>(resent.front()), kept_chunks) << item.name;
    for (std::size_t i = 1; i < resent.size(); ++i) EXPECT_EQ(resent[i], resent[i - 1] + 1) << item.name;
    if (item.upload) {
      EXPECT_EQ(end["receipt"]["digest"], sha256_text(data)) << item.name;
    } else {
      const auto fetched = m_registry->take_download(ticket);
      ASSERT_TRUE(fetched.ok()) << item.name;
      EXPECT_EQ(*fetched.value(), data) << item.name;
    }
    // Once done there is nothing to resume.
    EXPECT_FALSE(m_registry->resume(id, m_gateway->token()).ok()) << item.name;
    m_gateway->client()->Delete("/_standin/faults");
  }
}

TEST_F(CallsAhead, AFailedCheckCannotBeResumed) {
  const bytes data = test_bytes(chunk_size * 4);
  const json stored = test_support::follow_to_end(*m_registry, start_upload(data));
  ASSERT_EQ(stored["phase"], "done");
  arm({{"corrupt_chunk", 2}});
  auto down = request("download");
  down.object = stored["receipt"]["manifest_digest"];
  const auto started = m_registry->start(down);
  ASSERT_TRUE(started.ok());
  const json failed = test_support::follow_to_end(*m_registry, started.value().transfer);
  EXPECT_EQ(failed["error"], "Chunk integrity failed");
  EXPECT_EQ(failed["resumable"], false);
  // Its end is collected, so the window lets it go at once: the resume is refused either way.
  const auto resumed = m_registry->resume(started.value().transfer, m_gateway->token());
  ASSERT_FALSE(resumed.ok());
  EXPECT_TRUE(resumed.error() == "Transfer cannot be resumed" || resumed.error() == "Unknown transfer")
      << resumed.error();
}

} // namespace
} // namespace quenra::transfer
