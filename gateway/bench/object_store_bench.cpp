// Loopback throughput of the object store: a 64 MiB object up and down as 4096 sequential
// 16 KiB tool calls over one keep-alive connection. Prints figures; asserts nothing.
//
//   quenra-gateway-bench [--url http://127.0.0.1:PORT --token T]   (default: starts its own gateway)
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "digest.hpp"
#include "gateway_process.hpp"
#include "object_store.hpp"

using namespace quenra::gateway;
using namespace quenra::gateway::testing;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr std::size_t object_bytes = 64ull * 1024 * 1024;
constexpr double mebibyte = 1024.0 * 1024.0;

std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(42);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    auto v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

void report(const char* what, std::size_t requests, double seconds) {
  std::printf("%-9s %6zu requests  %7.2f s  %8.1f MB/s  %8.0f requests/s\n", what, requests, seconds,
              object_bytes / mebibyte / seconds, requests / seconds);
}

bool ok(const call_reply& r) { return r.status == 200 && r.body.is_object() && !r.body.value("isError", true); }

} // namespace

int main(int argc, char* argv[]) {
  std::string url, token = "bench-token";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--url")
      url = argv[i + 1];
    else if (flag == "--token")
      token = argv[i + 1];
  }
  std::unique_ptr<temp_dir> dir;
  std::unique_ptr<gateway_process> gateway;
  std::unique_ptr<httplib::Client> client;
  if (url.empty()) {
    dir = std::make_unique<temp_dir>();
    gateway = std::make_unique<gateway_process>(QUENRA_GATEWAY_BIN, start_options{dir->path(), {token}, {}, false});
    client = gateway->client();
    url = gateway->url();
  } else {
    client = std::make_unique<httplib::Client>(url);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
  }

  std::string data = random_bytes(object_bytes);
  std::string digest = sha256_digest(data);
  std::string upload = "0b7c0d2e-3f4a-4b5c-8d6e-7f8091a2b3c4";
  std::size_t chunks = object_bytes / chunk_size;
  std::printf("object store over %s: %zu MiB in %zu chunks of %zu bytes, one connection\n", url.c_str(),
              object_bytes >> 20, chunks, chunk_size);

  auto begin =
      call_tool(*client, token, "keldfs_object_begin",
                {{"params", {{"upload", upload}, {"size", object_bytes}, {"digest", digest}, {"ttl", 3600}}}}, true);
  if (!ok(begin)) return std::cerr << "begin failed: " << begin.body.dump() << "\n", 1;

  auto t0 = clock_type::now();
  for (std::size_t p = 0; p < chunks; ++p) {
    std::string_view chunk(data.data() + p * chunk_size, chunk_size);
    auto r = call_tool(*client, token, "keldfs_object_chunk_put",
                       {{"params",
                         {{"upload", upload},
                          {"position", p},
                          {"digest", sha256_digest(chunk)},
                          {"data_base64", base64_encode(chunk)}}}},
                       true, upload + "-chunk-" + std::to_string(p));
    if (!ok(r)) return std::cerr << "chunk " << p << " failed: " << r.body.dump() << "\n", 1;
  }
  auto finish = call_tool(*client, token, "keldfs_object_finish", {{"params", {{"upload", upload}}}}, true);
  double up = std::chrono::duration<double>(clock_type::now() - t0).count();
  if (!ok(finish)) return std::cerr << "finish failed: " << finish.body.dump() << "\n", 1;
  std::string object = finish.body["structuredContent"]["manifest_digest"];

  auto t1 = clock_type::now();
  sha256_stream whole;
  for (std::size_t p = 0; p < chunks; ++p) {
    auto r = call_tool(*client, token, "keldfs_object_chunk_get", {{"params", {{"object", object}, {"position", p}}}},
                       false);
    if (!ok(r)) return std::cerr << "chunk_get " << p << " failed: " << r.body.dump() << "\n", 1;
    auto bytes = base64_decode(r.body["structuredContent"]["data_base64"].get<std::string>());
    if (!bytes || sha256_digest(*bytes) != r.body["structuredContent"]["digest"])
      return std::cerr << "chunk " << p << " failed its digest\n", 1;
    whole.update(*bytes);
  }
  double down = std::chrono::duration<double>(clock_type::now() - t1).count();
  if (whole.finish() != digest) return std::cerr << "downloaded object differs\n", 1;

  report("upload", chunks + 1, up);
  report("download", chunks, down);
  return 0;
}
