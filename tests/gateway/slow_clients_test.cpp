// Slow, idle and numerous clients cannot keep the gateway from answering others.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "gateway_fixture.hpp"

namespace quenra::gateway::testing {
namespace {

using slow_clients = gateway_test;
using steady = std::chrono::steady_clock;

// Opens raw connections to control when each piece of a request goes out, and checks that the
// gateway still answers in time. Worker threads report through an atomic counter or a slot of
// their own, and the results are judged after the joins. Durations come from a steady clock, so a
// change of the system time does not disturb them. The tests lean on the gateway's own time
// limits: a header must be cut off within 24 s, and an idle connection is given 30 s to be closed.
double millis_since(steady::time_point start) {
  return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

TEST_F(slow_clients, trickling_headers_do_not_hold_up_the_status_answer) {
  constexpr int tricklers = 20;
  constexpr int lines = 12; // one every 2 s: 24 s when nobody cuts them off
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  std::vector<std::unique_ptr<raw_connection>> connections;
  // All connections are open before the first thread starts, so the vector no longer grows while
  // threads use pointers taken from it.
  for (int i = 0; i < tricklers; ++i) connections.push_back(std::make_unique<raw_connection>(port()));
  auto started = steady::now();
  std::atomic<int> cut_off{0};
  std::vector<std::thread> threads;
  for (auto& connection : connections)
    threads.emplace_back([&, c = connection.get()] {
      c->send("GET /api/gateway/status HTTP/1.1\r\n" + host);
      for (int line = 0; line < lines; ++line) {
        // The wait for the server is also the 2 s pause between lines. An answer to a header that
        // has not ended, or a failed send, means the server gave up on this client. The return
        // makes each thread count at most once.
        if (c->server_spoke(2000) || !c->send("X-Slow-" + std::to_string(line) + ": 1\r\n")) {
          ++cut_off;
          return;
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // every trickler has sent a line or two

  auto asked = steady::now();
  httplib::Client prompt("127.0.0.1", port());
  // Longer than the 24 s the tricklers can last, so a delayed answer still arrives and fails the
  // time check below instead of ending as a read error.
  prompt.set_read_timeout(60, 0);
  auto res = prompt.Get("/api/gateway/status");
  double status_ms = millis_since(asked);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  std::printf("[ figures  ] status answer beside %d trickling connections: %.0f ms\n", tricklers, status_ms);
  // Measured from the start of the tricklers, not from the question: 12 lines at 2000 ms make
  // 24000 ms, the moment when they would stop by themselves.
  EXPECT_LT(millis_since(started), 2000.0 * lines) << "the status answer waited for the tricklers to give up";

  for (auto& t : threads) t.join();
  std::printf("[ figures  ] %d of %d tricklers cut off after %.1f s\n", cut_off.load(), tricklers,
              millis_since(started) / 1000);
  EXPECT_EQ(cut_off, tricklers) << "a header that never ends must not hold its connection";
}

TEST_F(slow_clients, fifty_parallel_connections_are_all_answered) {
  constexpr int parallel = 50;
  // Asking for a close lets `read_until_closed` return as soon as the answer is complete.
  const std::string request =
      "GET /api/gateway/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\nConnection: close\r\n\r\n";
  // Each thread writes only its own element of a vector that never grows, so no lock is needed. A
  // failed send leaves 0, which the check for 200 catches.
  std::vector<int> statuses(parallel, 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < parallel; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      raw_connection c(port());
      if (c.send(request)) statuses[i] = status_of(c.read_until_closed());
    });
  auto started = steady::now();
  // The threads spin until this is set and connect only then, so the connections arrive together
  // and not in the order the threads were made.
  go = true;
  for (auto& t : threads) t.join();
  std::printf("[ figures  ] %d parallel connections answered in %.0f ms\n", parallel, millis_since(started));
  for (int i = 0; i < parallel; ++i) EXPECT_EQ(statuses[i], 200) << "connection " << i;
}

TEST_F(slow_clients, an_idle_keep_alive_connection_is_closed_and_a_busy_one_is_kept) {
  const std::string request =
      "GET /api/gateway/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
  raw_connection idle(port());
  ASSERT_TRUE(idle.send(request));
  ASSERT_TRUE(idle.server_spoke(10000));
  // The first answer, then nothing more: the server hangs up after its keep-alive time.
  auto answer = idle.read_until_closed(30000);
  // Waiting with `server_spoke` did not use up the answer: its status line is still at the front
  // of what is read here.
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 100);

  // Requests that follow each other on one connection are all answered, pipelined or not.
  raw_connection busy(port());
  // Two requests in one send: the second must not be lost when the first is answered.
  ASSERT_TRUE(busy.send(request + request));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(busy.send(request));
  }
  // Asks for the close, so that reading to the end does not have to wait for the keep-alive time.
  ASSERT_TRUE(busy.send("GET /api/gateway/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                        "\r\nConnection: close\r\n\r\n"));
  auto answers = busy.read_until_closed(30000);
  std::size_t count = 0;
  for (auto at = answers.find("HTTP/1.1 200"); at != std::string::npos; at = answers.find("HTTP/1.1 200", at + 1))
    ++count;
  // Two pipelined requests, three spaced by 300 ms and the closing one make six status lines.
  EXPECT_EQ(count, 6u) << answers.size();
}

} // namespace
} // namespace quenra::gateway::testing
