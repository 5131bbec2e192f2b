// Prints how long the app-origin handler takes to answer a request (one Brotli decode plus
// headers) next to a plain memcpy of the same decompressed bytes. Figures only.
#include "assets/embedded_assets.hpp"
#include "assets/request_handler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int rounds = 400;
constexpr std::string_view policy = "default-src 'self'; script-src 'self'";
volatile std::size_t sink; // keeps the measured work from being optimised away

struct percentiles {
  double p50;
  double p99;
};

template <typename F>
percentiles measure(F&& work) {
  std::vector<double> micros;
  micros.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto start = clock_type::now();
    work();
    micros.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  return {micros[rounds / 2], micros[rounds * 99 / 100]};
}

} // namespace

int main() {
  const auto& table = quenra::assets::embedded_asset_table();
  std::printf("%-12s %10s %12s %12s %14s %14s\n", "asset", "bytes", "handler p50", "handler p99", "memcpy p50",
              "memcpy p99");
  for (const char* path : {"/app.js", "/index.html"}) {
    const std::optional<std::string> plain = quenra::assets::lookup_asset(table, path);
    if (!plain) {
      std::printf("%-12s missing\n", path);
      continue;
    }
    const percentiles handler =
        measure([&] { sink = sink + quenra::assets::handle_asset_request(table, policy, path).body.size(); });
    std::vector<char> target(plain->size());
    const percentiles copy = measure([&] {
      std::memcpy(target.data(), plain->data(), plain->size());
      sink = sink + static_cast<unsigned char>(target[target.size() / 2]);
    });
    std::printf("%-12s %10zu %10.1fus %10.1fus %12.2fus %12.2fus\n", path, plain->size(), handler.p50, handler.p99,
                copy.p50, copy.p99);
  }
  return 0;
}
