// The host's transfer engine alone, without the window: one object up and down through the
// registry against a stand-in it starts, followed the way the page follows it. Prints the time per
// direction and per chunk call, and the engine's CPU per call; asserts nothing.
//
//   quenra_transfer_bench [--size-mib N] [--runs N] [--workers N (threads running the transfers)]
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
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) size = std::stoull(argv[i + 1]) << 20;
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--workers") == 0) workers = std::stoi(argv[i + 1]);
  }
  gw::temp_dir dir;
  gw::gateway_process gateway(
      QUENRA_GATEWAY_BIN,
      gw::start_options{.data_dir = dir.path(), .tokens = {"bench-token"}, .extra_args = {}, .record_requests = false});
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
  transfer_registry registry([&io] { return asio::any_io_executor(io.get_executor()); }, {gateway.url()});

  bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  std::printf("Transfer engine: %zu bytes up and down against the stand-in at %s\n", size, gateway.url().c_str());

  for (int run = 0; run < runs; ++run) {
    start_request up;
    up.direction = "upload";
    up.app = "keldfs";
    up.gateway = gateway.url();
    up.token = gateway.token();
    up.size = size;
    auto cpu = cpu_seconds();
    auto began = clock_type::now();
    const auto started = registry.start(up);
    if (!started.ok()) return std::fprintf(stderr, "start: %s\n", started.error().c_str()), 1;
    for (std::size_t at = 0; at < size; at += 4u << 20) {
      const auto part = std::span(data).subspan(at, std::min<std::size_t>(4u << 20, size - at));
      (void)registry.take_body_part(started.value().ticket, at, part);
    }
    int answers = 0;
    const json uploaded = quenra::test_support::follow_to_end(registry, started.value().transfer, &answers);
    const double up_seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    if (uploaded["phase"] != "done") return std::fprintf(stderr, "upload: %s\n", uploaded.dump().c_str()), 1;
    std::printf("run %d\n", run + 1);
    report("upload", size, up_seconds, cpu_seconds() - cpu, answers);

    start_request down;
    down.direction = "download";
    down.app = "keldfs";
    down.gateway = gateway.url();
    down.token = gateway.token();
    down.object = uploaded["receipt"]["manifest_digest"];
    cpu = cpu_seconds();
    began = clock_type::now();
    const auto fetching = registry.start(down);
    if (!fetching.ok()) return std::fprintf(stderr, "start: %s\n", fetching.error().c_str()), 1;
    answers = 0;
    const json downloaded = quenra::test_support::follow_to_end(registry, fetching.value().transfer, &answers);
    const auto bytes_back = registry.take_download(fetching.value().ticket);
    const double down_seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    if (downloaded["phase"] != "done" || !bytes_back.ok() || *bytes_back.value() != data) {
      return std::fprintf(stderr, "download: %s\n", downloaded.dump().c_str()), 1;
    }
    report("download", size, down_seconds, cpu_seconds() - cpu, answers);
  }
  work.reset();
  for (auto& thread : threads) thread.join();
  return 0;
}
