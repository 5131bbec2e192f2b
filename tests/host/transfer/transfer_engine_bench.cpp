// The host's transfer engine alone, without the window: one object up and down through the
// registry against a stand-in it starts, followed the way the page follows it. Prints the time per
// direction and per chunk call, and the engine's CPU per call; asserts nothing. With --rtt-ms the
// calls cross the project's delay proxy (half the round trip each way, at --rate-mbit), and the
// link's own time for the Base64 payload is printed beside them. With --tls the calls go over
// https to the tests' own TLS front before the stand-in (a test authority this process alone
// trusts), the link carrying the TLS bytes; then tool calls through the window's gateway client on
// its kept connection are timed too.
//
//   quenra_transfer_bench [--size-mib N] [--runs N] [--workers N (threads running the transfers)]
//                         [--rtt-ms N [--rate-mbit N]] [--one-at-a-time-mib N] [--tls] [--tool-calls N]
// --one-at-a-time-mib adds a round of N MiB with one call unanswered at a time (as before calls
// were written ahead), scaled to the full size.
#include "delay_link.hpp"
#include "follow_to_end.hpp"
#include "gateway_process.hpp"
#include "test_authority.hpp"
#include "tls_front.hpp"
#include "transfer/gateway_client.hpp"
#include "transfer/registry.hpp"
#include "transfer/sha256.hpp"

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace quenra::transfer;
namespace gw = quenra::gateway::testing;
using clock_type = std::chrono::steady_clock;

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(const char* direction, std::size_t size, double seconds, double cpu, int answers) {
  const double calls = static_cast<double>((size + chunk_size - 1) / chunk_size + 2);
  std::printf("  %-9s %7.3f s  %7.1f MB/s  %7.3f ms/call  engine CPU %6.1f us/call  %d follow answers\n", direction,
              seconds, size / 1e6 / seconds, seconds * 1000 / calls, cpu * 1e6 / calls, answers);
}

// Times `count` tool calls through the gateway client, one after another on its kept connection;
// prints the first (which opens the connection) and the median of the rest.
void time_tool_calls(const asio::any_io_executor& executor, const std::string& url, const std::string& token, int count,
                     int rtt_ms) {
  auto client = std::make_shared<gateway_client>([executor] { return executor; }, std::vector<std::string>{url});
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const std::string body = R"({"name":"node_status","arguments":{},"confirm":false,"idempotency_key":"bench-)" +
                             std::to_string(i) + "-" + std::to_string(clock_type::now().time_since_epoch().count()) +
                             R"("})";
    std::promise<quenra::commands::result<gateway_reply>> answered;
    const auto began = clock_type::now();
    client->request(
        {.gateway = url, .token = token, .method = "POST", .path = "/api/gateway/tools/call", .body = body},
        [&answered](quenra::commands::result<gateway_reply> outcome) { answered.set_value(std::move(outcome)); });
    const auto outcome = answered.get_future().get();
    if (!outcome.ok() || outcome.value().status != 200) {
      std::fprintf(stderr, "tool call: %s\n", outcome.ok() ? outcome.value().body.c_str() : outcome.error().c_str());
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - began).count());
  }
  client->close_all();
  if (ms.size() < 2) return;
  const double first = ms.front();
  std::vector<double> rest(ms.begin() + 1, ms.end());
  std::sort(rest.begin(), rest.end());
  const double median = rest[rest.size() / 2];
  std::printf("tool calls through the gateway client: first %.0f ms (opens the connection), then median %.0f ms", first,
              median);
  if (rtt_ms > 0) std::printf(" (%.2f round trips)", median / rtt_ms);
  std::printf(", %zu calls\n", ms.size());
}

} // namespace

int main(int argc, char** argv) {
  std::size_t size = 64ull << 20;
  int runs = 2;
  int workers = 1; // the window runs its transfers on one thread
  int rtt_ms = 0;
  int rate_mbit = 100;
  std::size_t one_at_a_time = 0; // bytes of a round with one call at a time, none when 0
  bool tls = false;
  int tool_calls = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0) tls = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--tool-calls") == 0) tool_calls = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--size-mib") == 0) size = std::stoull(argv[i + 1]) << 20;
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--workers") == 0) workers = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rtt-ms") == 0) rtt_ms = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rate-mbit") == 0) rate_mbit = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--one-at-a-time-mib") == 0) one_at_a_time = std::stoull(argv[i + 1]) << 20;
  }
  gw::temp_dir dir;
  gw::gateway_process gateway(
      QUENRA_GATEWAY_BIN,
      gw::start_options{.data_dir = dir.path(), .tokens = {"bench-token"}, .extra_args = {}, .record_requests = false});
  // With TLS: client -> link (bytes unchanged) -> TLS front -> stand-in, so the handshake crosses
  // the link as it would to a node far away.
  std::optional<quenra::test_support::test_authority> authority;
  std::optional<quenra::test_support::tls_front> front;
  if (tls) {
    authority.emplace(dir.path(), "bench-authority");
    setenv("SSL_CERT_FILE", authority->certificate().c_str(), 1);
    front.emplace(gateway.port(),
                  authority->issue({.file_stem = "node", .dns_names = {"localhost"}, .ip_addresses = {}}));
  }
  std::optional<quenra::test_support::delay_link> link;
  if (rtt_ms > 0) {
    link.emplace(front ? front->port() : gateway.port(),
                 quenra::test_support::link_options{.delay_ms = rtt_ms / 2, .rate_mbit = rate_mbit, .raw = tls});
  }
  const int port = link ? link->port() : front ? front->port() : gateway.port();
  const std::string url =
      tls ? "https://localhost:" + std::to_string(port) : "http://127.0.0.1:" + std::to_string(port);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
  transfer_registry registry([&io] { return asio::any_io_executor(io.get_executor()); }, {url});

  // The chunks' Base64 text alone at the link's rate: what no client of this contract can beat.
  const auto link_seconds = [rate_mbit](std::size_t bytes_moved) {
    return 4.0 * static_cast<double>((bytes_moved + 2) / 3) * 8 / (rate_mbit * 1e6);
  };
  std::printf("Transfer engine: %zu bytes up and down against the stand-in at %s\n", size, url.c_str());
  if (link) {
    std::printf(
        "  through the delay proxy: %d ms round trip, %d Mbit/s; the link's own time for the Base64 "
        "payload %.2f s\n",
        rtt_ms, rate_mbit, link_seconds(size));
    // The contract's answers carry a result twice, as its text and as its structured content.
    std::printf("  a download's answers carry each chunk's Base64 twice: twice the link's time is its floor\n");
  }

  // One object up and down; answers the seconds each way, or none when a transfer failed.
  const auto round = [&](std::size_t round_size) -> std::optional<std::pair<double, double>> {
    bytes data(round_size);
    for (std::size_t i = 0; i < round_size; ++i) data[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    start_request up;
    up.direction = "upload";
    up.app = "keldfs";
    up.gateway = url;
    up.token = gateway.token();
    up.size = round_size;
    auto cpu = cpu_seconds();
    auto began = clock_type::now();
    const auto started = registry.start(up);
    if (!started.ok()) return std::fprintf(stderr, "start: %s\n", started.error().c_str()), std::nullopt;
    for (std::size_t at = 0; at < round_size; at += 4u << 20) {
      const auto part = std::span(data).subspan(at, std::min<std::size_t>(4u << 20, round_size - at));
      (void)registry.take_body_part(started.value().ticket, at, part);
    }
    int answers = 0;
    const json uploaded = quenra::test_support::follow_to_end(registry, started.value().transfer, &answers);
    const double up_seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    if (uploaded["phase"] != "done") return std::fprintf(stderr, "upload: %s\n", uploaded.dump().c_str()), std::nullopt;
    report("upload", round_size, up_seconds, cpu_seconds() - cpu, answers);

    start_request down;
    down.direction = "download";
    down.app = "keldfs";
    down.gateway = url;
    down.token = gateway.token();
    down.object = uploaded["receipt"]["manifest_digest"];
    cpu = cpu_seconds();
    began = clock_type::now();
    const auto fetching = registry.start(down);
    if (!fetching.ok()) return std::fprintf(stderr, "start: %s\n", fetching.error().c_str()), std::nullopt;
    answers = 0;
    const json downloaded = quenra::test_support::follow_to_end(registry, fetching.value().transfer, &answers);
    const auto bytes_back = registry.take_download(fetching.value().ticket);
    const double down_seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    if (downloaded["phase"] != "done" || !bytes_back.ok() || *bytes_back.value() != data) {
      return std::fprintf(stderr, "download: %s\n", downloaded.dump().c_str()), std::nullopt;
    }
    report("download", round_size, down_seconds, cpu_seconds() - cpu, answers);
    return std::pair{up_seconds, down_seconds};
  };

  for (int run = 0; run < runs; ++run) {
    std::printf("run %d, chunk calls written ahead\n", run + 1);
    registry.set_calls_in_flight(max_calls_in_flight);
    const auto ahead = round(size);
    if (!ahead) return 1;
    if (link) {
      std::printf("  written ahead / link: %.2fx up, %.2fx down\n", ahead->first / link_seconds(size),
                  ahead->second / link_seconds(size));
    }
    if (one_at_a_time == 0) continue;
    std::printf("run %d, one call at a time, %zu bytes\n", run + 1, one_at_a_time);
    registry.set_calls_in_flight(1);
    const auto single = round(one_at_a_time);
    if (!single) return 1;
    // Each call waits a round trip, so the time grows with the number of calls.
    const double scale = static_cast<double>(size) / static_cast<double>(one_at_a_time);
    std::printf("  one at a time, scaled to %zu bytes: %.1f s up, %.1f s down", size, single->first * scale,
                single->second * scale);
    if (link) {
      std::printf(" (/ link: %.1fx up, %.1fx down)", single->first * scale / link_seconds(size),
                  single->second * scale / link_seconds(size));
    }
    std::printf("\n");
  }
  if (tool_calls > 1) time_tool_calls(io.get_executor(), url, gateway.token(), tool_calls, rtt_ms);
  work.reset();
  for (auto& thread : threads) thread.join();
  return 0;
}
