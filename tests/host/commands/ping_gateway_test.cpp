/*
 * Exercises ping_gateway over real loopback sockets, with either the system resolver or a stub
 * that answers from a table, records its questions or stays silent. The fixture turns the
 * asynchronous callback into a blocking call through a promise, while start_probe hands out the
 * future so that several probes can overlap. The tests on hanging lookups share the process-wide
 * gate of slow_lookups and wait until a lookup is held before they act. An outcome that is ok but
 * not reachable is a normal answer; errors are for refused URLs.
 */
#include "commands/async_runtime.hpp"
#include "commands/ping_gateway.hpp"
#include "slow_lookups.hpp"
#include "test_process.hpp"

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace quenra::commands;
using namespace std::chrono_literals;
using asio::ip::tcp;
namespace slow_lookups = quenra::test_support::slow_lookups;

// Answers host names from a fixed table, remembers what it was asked, or never answers.
class stub_resolver final : public host_resolver {
public:
  // By default the table is empty, which stands for a name that resolves to nothing; `answers`
  // false makes every lookup hang instead.
  explicit stub_resolver(endpoints answer = {}, bool answers = true)
      : m_answer(std::move(answer)), m_answers(answers) {}

  // Calls `done` directly, before returning, and leaves the executor unused. The question is
  // recorded first, so asked() also lists lookups that are never answered.
  void resolve(asio::any_io_executor, const std::string& host, std::uint16_t port, handler done) const override {
    {
      const std::lock_guard lock(m_mutex);
      m_asked.emplace_back(host, port);
    }
    if (!m_answers) {
      m_pending.push_back(std::move(done)); // kept, never called: a lookup that hangs
      return;
    }
    // Works on a copy, so the table keeps its own ports and can serve URLs with different ones.
    auto found = m_answer;
    for (auto& endpoint : found) endpoint.port(port);
    done(std::move(found));
  }

  std::vector<std::pair<std::string, std::uint16_t>> asked() const {
    const std::lock_guard lock(m_mutex);
    return m_asked;
  }

private:
  endpoints m_answer;
  bool m_answers;
  // Mutable, like the two lists below, because resolve is const in the interface but has to record
  // what it was asked.
  mutable std::mutex m_mutex;
  mutable std::vector<std::pair<std::string, std::uint16_t>> m_asked;
  // Holding the handlers keeps them from being destroyed as well as from being called, so a probe
  // cannot notice that its lookup was abandoned.
  mutable std::vector<handler> m_pending;
};

class PingGateway : public ::testing::Test {
protected:
  // Blocks until the probe settles and returns its outcome; without a resolver it uses the
  // system's lookup.
  result<ping_result> ping(const std::string& endpoint, std::shared_ptr<const host_resolver> resolver = nullptr) {
    if (!resolver) resolver = std::make_shared<system_host_resolver>();
    std::promise<result<ping_result>> settled;
    auto future = settled.get_future();
    ping_gateway(m_runtime.executor(), resolver, endpoint,
                 [&settled](result<ping_result> outcome) { settled.set_value(std::move(outcome)); });
    // Far above the probe's own four seconds, so only a probe that lost its callback gets here.
    // ADD_FAILURE is used since the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "never settled";
      return fail("<never settled>");
    }
    return future.get();
  }

  // A loopback port with nothing listening: bound, then released.
  static std::uint16_t closed_port() {
    // The acceptor closes when the function returns, so a connection to the returned port is
    // refused.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
  }

  async_runtime m_runtime{2};
  asio::io_context m_io;
  // No test accepts on this listener: the system completes the handshake from the listen backlog,
  // which is enough for a connect to succeed. It needs m_io built before it, and m_port reads its
  // port, so the order of these members matters.
  tcp::acceptor m_listener{m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::string m_port = std::to_string(m_listener.local_endpoint().port());
};

TEST_F(PingGateway, RefusesEndpointsThatAreNotPlainHttpUrls) {
  const std::string credentials = "HTTP(S) URL without embedded credentials required";
  const struct {
    const char* endpoint;
    const char* expected;
  } cases[] = {
      {"127.0.0.1:8185", "Invalid gateway URL"},
      {"", "Invalid gateway URL"},
      {"   ", "Invalid gateway URL"},
      {"http://", "Invalid gateway URL"},
      {"http://127.0.0.1:99999", "Invalid gateway URL"},
      {"http://exa mple.com", "Invalid gateway URL"},
      {"/relative/path", "Invalid gateway URL"},
      {"localhost:8185", credentials.c_str()},
      {"ws://127.0.0.1:8185", credentials.c_str()},
      {"ftp://127.0.0.1", credentials.c_str()},
      {"file:///etc/passwd", credentials.c_str()},
      {"mailto:someone@example.com", credentials.c_str()},
      {"http://user@127.0.0.1:8185", credentials.c_str()},
      {"http://user:pw@127.0.0.1:8185", credentials.c_str()},
      {"http://:pw@127.0.0.1:8185", credentials.c_str()},
  };
  auto resolver = std::make_shared<stub_resolver>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const auto outcome = ping(c.endpoint, resolver);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.expected);
  }
  // Each refusal must come before any name is looked up.
  EXPECT_TRUE(resolver->asked().empty());
}

TEST_F(PingGateway, ReachesAListeningLoopbackPortAndEchoesTheEndpoint) {
  // Spellings that all lead to the listener: an upper-case scheme with a path, surrounding blanks,
  // an empty user part, a hexadecimal first octet (0x7f is 127) and a name that needs a lookup.
  for (const std::string& endpoint :
       {"http://127.0.0.1:" + m_port, "HTTP://127.0.0.1:" + m_port + "/api/gateway/status",
        "  https://127.0.0.1:" + m_port + "\t", "http://@127.0.0.1:" + m_port, "http://0x7f.0.0.1:" + m_port,
        "http://localhost:" + m_port}) {
    SCOPED_TRACE(endpoint);
    const auto outcome = ping(endpoint);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // The endpoint comes back as it was given, blanks and letter case included, not in a
    // normalised form.
    EXPECT_EQ(outcome.value().endpoint, endpoint);
    EXPECT_TRUE(outcome.value().reachable);
    EXPECT_LT(outcome.value().latency_ms, 4000u) << "should not have waited for the limit";
  }
}

TEST_F(PingGateway, ConnectsToIpv6Literals) {
  // Each step runs only if the one before it succeeded, so `error` holds the first failure and a
  // machine without IPv6 skips the test instead of failing it.
  asio::error_code error;
  tcp::acceptor listener(m_io);
  listener.open(tcp::v6(), error);
  if (!error) listener.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  if (error) GTEST_SKIP() << "no IPv6 loopback here: " << error.message();
  const auto outcome = ping("http://[::1]:" + std::to_string(listener.local_endpoint().port()));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome.value().reachable);
}

TEST_F(PingGateway, ClosedPortIsRefusedAtOnce) {
  const auto outcome = ping("http://127.0.0.1:" + std::to_string(closed_port()));
  // A refused connection is still an ok outcome; only `reachable` tells that nobody listens.
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome.value().reachable);
  EXPECT_LT(outcome.value().latency_ms, 4000u) << "a refusal should not wait for the limit";
}

TEST_F(PingGateway, UnresolvableNameIsUnreachable) {
  auto resolver = std::make_shared<stub_resolver>();
  const auto outcome = ping("http://gateway.invalid:8185", resolver);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome.value().reachable);
  // The name was asked for exactly once, with the port taken from the URL.
  EXPECT_EQ(resolver->asked(), (std::vector<std::pair<std::string, std::uint16_t>>{{"gateway.invalid", 8185}}));
}

TEST_F(PingGateway, TriesEachResolvedAddressInTurnOnTheSchemesDefaultPort) {
  // The first address refuses; the second is the listener. Ports come from the URL.
  auto resolver = std::make_shared<stub_resolver>(host_resolver::endpoints{
      tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)});
  auto outcome = ping("http://gateway.test:" + m_port, resolver);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome.value().reachable);

  // This stub finds nothing, so these probes end unreachable; only the questions it records matter
  // here.
  auto recorder = std::make_shared<stub_resolver>();
  ping("http://gateway.test", recorder);
  ping("https://gateway.test/", recorder);
  ping("https://gateway.test:443", recorder);
  ping("http://GATEWAY.test:8080", recorder);
  // A missing port becomes 80 for http and 443 for https, an explicit one is kept, and the host is
  // asked for in lower case.
  const std::vector<std::pair<std::string, std::uint16_t>> expected{
      {"gateway.test", 80}, {"gateway.test", 443}, {"gateway.test", 443}, {"gateway.test", 8080}};
  EXPECT_EQ(recorder->asked(), expected);
}

TEST_F(PingGateway, ResolutionThatNeverAnswersEndsAtTheFourSecondLimit) {
  auto resolver = std::make_shared<stub_resolver>(host_resolver::endpoints{}, false);
  const auto outcome = ping("http://silent.test:8185", resolver);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome.value().reachable);
  // The lower bound shows that the probe waited out its whole limit instead of giving up early.
  EXPECT_GE(outcome.value().latency_ms, 4000u);
  EXPECT_EQ(outcome.value().endpoint, "http://silent.test:8185");
}

// Names ending in .slow.test hang in the lookup while this lives; then they all go, so that a test
// that ends early leaves nothing waiting on them.
struct release_lookups_at_end {
  release_lookups_at_end() { slow_lookups::set_holding(true); }
  release_lookups_at_end(const release_lookups_at_end&) = delete;
  release_lookups_at_end& operator=(const release_lookups_at_end&) = delete;
  // Also lets go of lookups that are blocked at this moment, since set_holding releases whatever
  // is waiting.
  ~release_lookups_at_end() { slow_lookups::set_holding(false); }
};

// Starts a probe whose outcome lands in the answered future, whenever it comes.
std::future<result<ping_result>> start_probe(async_runtime& runtime, const std::string& endpoint,
                                             std::chrono::milliseconds limit = ping_time_limit) {
  // Shared with the callback, so the promise lives as long as the callback does, even after this
  // function returns. If the callback is destroyed without being called, the future becomes ready
  // with a broken_promise error.
  auto settled = std::make_shared<std::promise<result<ping_result>>>();
  auto future = settled->get_future();
  ping_gateway(
      runtime.executor(), std::make_shared<system_host_resolver>(), endpoint,
      [settled](result<ping_result> outcome) { settled->set_value(std::move(outcome)); }, limit);
  return future;
}

TEST_F(PingGateway, LookupsThatHangHoldUpNoOtherProbe) {
  const release_lookups_at_end release;
  // Two names stuck in the system's lookup at once: each lookup has a thread of its own.
  auto first = start_probe(m_runtime, "http://first.slow.test:" + m_port);
  auto second = start_probe(m_runtime, "https://second.slow.test/");
  ASSERT_TRUE(slow_lookups::wait_until_held(2, 10s)) << "the second lookup waited for the first";

  // "localhost" goes through the same resolver and getaddrinfo replacement, but passes on to the
  // system's lookup.
  const auto outcome = ping("http://localhost:" + m_port);
  // Read before the release: a count of 2 proves that the answer above came while both names were
  // still stuck.
  const int still_held = slow_lookups::held();
  slow_lookups::release_all();
  EXPECT_EQ(still_held, 2) << "the probe was answered only after the blocked lookups were released";
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome.value().reachable);
  EXPECT_LT(outcome.value().latency_ms, 4000u) << "should not have waited for the limit";

  // Released, the stuck names find nothing.
  for (auto* stuck : {&first, &second}) {
    // These probes settle either through their own limit or through the released lookup; both ways
    // end unreachable.
    ASSERT_EQ(stuck->wait_for(10s), std::future_status::ready);
    const auto ended = stuck->get();
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_FALSE(ended.value().reachable);
  }
}

TEST(PingGatewayShutdown, RuntimeStopsWhileALookupHangs) {
  // The count runs for the whole process and includes lookups of earlier tests, so the wait below
  // is for one more than this.
  const int returned_before = slow_lookups::returned();
  auto runtime = std::make_unique<async_runtime>(2);
  const release_lookups_at_end release; // before the runtime's end, should this test end early
  // A limit of 60 s outlasts the waits below, so the probe does not time out by itself while the
  // runtime is stopping.
  auto stuck = start_probe(*runtime, "http://gateway.slow.test:8185", 60s);
  ASSERT_TRUE(slow_lookups::wait_until_held(1, 10s));

  // Destroyed on another thread, so that a shutdown that waits for the lookup shows up as a failed
  // expectation and not as a hung test.
  auto stopped = std::async(std::launch::async, [&runtime] { runtime.reset(); });
  // The held count is read only once the shutdown has finished, which shows that the lookup was
  // still blocked at that point.
  const bool stopped_while_held = stopped.wait_for(10s) == std::future_status::ready && slow_lookups::held() == 1;
  // Released before the wait below, as a shutdown stuck on the lookup could not end otherwise.
  slow_lookups::release_all();
  stopped.wait();
  EXPECT_TRUE(stopped_while_held) << "the runtime's shutdown waited for a name lookup";

  // The answer of the lookup comes after its probe and runtime are gone, and is dropped.
  ASSERT_TRUE(slow_lookups::wait_until_returned(returned_before + 1, 10s));
  // The gate counts a lookup as returned just before getaddrinfo itself returns, so the resolver
  // gets a moment to deal with the answer.
  std::this_thread::sleep_for(200ms);
  bool answered = false;
  try {
    // Three endings are possible: not ready leaves false, a broken promise makes get() throw and
    // leaves false, and a real outcome sets true through the comma expression.
    if (stuck.wait_for(0s) == std::future_status::ready) answered = (stuck.get(), true);
  } catch (const std::future_error&) {
    // Dropped unanswered with its runtime.
  }
  EXPECT_FALSE(answered) << "a probe answered after its runtime stopped";
}

TEST(PingGatewayShutdown, ProcessExitsWhileALookupHangs) {
  constexpr int exited_while_held = 42;
  // This test runs in two processes: the plain run skips this branch and starts a child, and the
  // child, given the role, never gets past it.
  if (quenra::test_support::test_role() == "exit-during-lookup") {
    ping_gateway(
        shared_runtime().executor(), std::make_shared<system_host_resolver>(), "http://gateway.slow.test:8185",
        [](result<ping_result>) {}, 60s);
    // Leaves without running destructors, with a code other than 42, so the parent can tell a
    // lookup that never blocked from an exit that worked.
    if (!slow_lookups::wait_until_held(1, 10s)) std::_Exit(3);
    std::exit(exited_while_held); // runs the static destructors, the shared runtime's among them
  }
  const pid_t process = quenra::test_support::start_role("exit-during-lookup");
  ASSERT_GT(process, 0);
  const auto status = quenra::test_support::wait_for_exit(process, 20s);
  ASSERT_TRUE(status.has_value()) << "the process could not exit while a name lookup was blocked";
  // Demands a normal exit with 42; a crash in a static destructor would end the child by a signal
  // and fail here.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == exited_while_held) << "wait status " << *status;
}

} // namespace
