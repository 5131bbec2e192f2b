// The host's transfer engine alone, without the window: one object up and down through the
// registry against a stand-in it starts, followed the way the page follows it. Prints the time per
// direction and per chunk call, and the engine's CPU per call; asserts nothing. With --rtt-ms the
// calls cross the project's delay proxy (half the round trip each way, at --rate-mbit), and the
// link's own time for the Base64 payload is printed beside them.
//
//   quenra_transfer_bench [--size-mib N] [--runs N] [--workers N (threads running the transfers)]
//                         [--rtt-ms N [--rate-mbit N]] [--one-at-a-time-mib N]
// --one-at-a-time-mib adds a round of N MiB with one call unanswered at a time (as before calls
// were written ahead), scaled to the full size.
#include "delay_link.hpp"
#include "follow_to_end.hpp"
#include "gateway_process.hpp"
#include "transfer/registry.hpp"
#include "transfer/sha256.hpp"

#include <asio/io_context.hpp>

#include <chrono>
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

} // namespace

int main(int argc, char** argv) {
  std::size_t size = 64ull << 20;
  int runs = 2;
  int workers = 1; // the window runs its transfers on one thread
  int rtt_ms = 0;
  int rate_mbit = 100;
  std::size_t one_at_a_time = 0; // bytes of a round with one call at a time, none when 0
  for (int i = 1; i + 1 < argc; i += 2) {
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
  std::optional<quenra::test_support::delay_link> link;
  if (rtt_ms > 0) link.emplace(gateway.port(), quenra::test_support::link_options{rtt_ms / 2, rate_mbit});
  const std::string url = link ? link->url() : gateway.url();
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
  work.reset();
  for (auto& thread : threads) thread.join();
  return 0;
}
