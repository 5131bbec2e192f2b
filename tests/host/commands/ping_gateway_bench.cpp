// Prints how much a gateway probe costs over a bare TCP connect to the same loopback port.
#include "commands/async_runtime.hpp"
#include "commands/ping_gateway.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

using namespace quenra::commands;
using asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

namespace {

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the samples by value, so sorting leaves the caller's order alone. The percentiles are
// picked by index and need at least one sample: with 2000 samples, p50 is element 1000 and p99 is
// element 1980.
void report(const char* label, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-28s p50 %8.1f us   p99 %8.1f us   (n=%zu)\n", label, samples[samples.size() / 2],
              samples[samples.size() * 99 / 100], samples.size());
}

} // namespace

int main() {
  constexpr int rounds = 2000;
  asio::io_context accept_io;
  // Port 0 lets the system pick a free port, which is read back from the acceptor below.
  tcp::acceptor acceptor(accept_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::atomic<bool> stop{false};
  // Accepts each connection and drops it at once. The flag is read only between blocking accepts,
  // so setting it does not end the thread until one more connection arrives.
  std::thread accepter([&] {
    while (!stop) {
      tcp::socket peer(accept_io);
      asio::error_code ignored;
      acceptor.accept(peer, ignored);
    }
  });

  std::vector<double> bare;
  asio::io_context io;
  const tcp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < rounds; ++i) {
    const auto start = clock_type::now();
    tcp::socket socket(io);
    socket.connect(target);
    socket.close();
    bare.push_back(micros(clock_type::now() - start));
  }

  async_runtime runtime(2);
  auto resolver = std::make_shared<system_host_resolver>();
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
  std::vector<double> probe;
  for (int i = 0; i < rounds; ++i) {
    const auto start = clock_type::now();
    // Waiting on this promise runs the probes one at a time, so a sample spans one whole probe up
    // to its callback.
    std::promise<bool> done;
    ping_gateway(runtime.executor(), resolver, endpoint,
                 [&done](result<ping_result> outcome) { done.set_value(outcome.ok() && outcome.value().reachable); });
    if (!done.get_future().get()) {
      std::fprintf(stderr, "probe failed\n");
      return 1;
    }
    probe.push_back(micros(clock_type::now() - start));
  }

  report("bare TCP connect", bare);
  report("ping_gateway (parse+probe)", probe);
  // Sorted again because report sorted its own copies.
  std::sort(bare.begin(), bare.end());
  std::sort(probe.begin(), probe.end());
  std::printf("median overhead of ping_gateway over a bare connect: %.1f us\n",
              probe[probe.size() / 2] - bare[bare.size() / 2]);

  // The flag has to be set before the wake-up connection: the thread then leaves accept, sees the
  // flag and can be joined.
  stop = true;
  tcp::socket wake(io);
  wake.connect(target);
  accepter.join();
  return 0;
}
