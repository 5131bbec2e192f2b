// Entry of the stand-in node gateway: options, tokens and data directory, then serve.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include <malloc.h>
#include <pthread.h>

#include "auth.hpp"
#include "bounded_json.hpp"
#include "faults.hpp"
#include "identity.hpp"
#include "options.hpp"
#include "server.hpp"

namespace {

using namespace quenra::gateway;

constexpr int exit_usage = 2;
constexpr int exit_failure = 1;

int fail(int status, const std::string& message) {
  std::cerr << "quenra-standin-gateway: " << message << "\n";
  return status;
}

} // namespace

int main(int argc, char* argv[]) {
  // Memory stays near what is live: glibc would give each worker an arena of its own and keep
  // the pages freed in each (one worker's buffer freed by another lands in yet another), and it
  // would raise its mmap threshold after the first large buffer is freed, so that every later
  // one comes from, and stays in, an arena. Two arenas and a fixed threshold keep large buffers
  // in mappings that go back to the system when freed.
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  auto parsed = parse_options(argc, argv);
  if (!parsed.ok()) return fail(exit_usage, parsed.error());
  gateway_options options = std::move(parsed.value());
  if (options.show_help) {
    std::cout << help_text();
    return 0;
  }

  std::vector<std::string> tokens = options.tokens;
  for (const auto& file : options.token_files) {
    auto read = read_token_file(file);
    if (!read.ok()) return fail(exit_usage, read.error());
    tokens.insert(tokens.end(), read.value().begin(), read.value().end());
  }
  if (tokens.empty()) return fail(exit_usage, "no access token configured; give --token or --token-file");

  std::vector<fault> faults;
  for (const auto& text : options.faults) {
    auto definition = parse_bounded_json(text);
    auto parsed_faults = definition.ok() ? parse_faults(definition.value)
                                         : outcome<std::vector<fault>>(failure{parse_problem_text(definition.result)});
    if (!parsed_faults.ok()) return fail(exit_usage, "--fault " + text + ": " + parsed_faults.error());
    for (auto& f : parsed_faults.value()) faults.push_back(std::move(f));
  }

  // A client that hangs up must not end the process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write must fail with EFBIG, which the store reports, rather than
  // end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGINT/SIGTERM are taken by a waiting thread so the server can stop cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) return fail(exit_failure, "cannot create data directory " + options.data_dir.string() + ": " + ec.message());
  std::filesystem::permissions(options.data_dir, std::filesystem::perms::owner_all, ec);
  auto did = load_or_create_node_did(options.data_dir);
  if (!did.ok()) return fail(exit_failure, did.error());

  std::unique_ptr<gateway_server> server;
  try {
    server = std::make_unique<gateway_server>(
        server_setup{options.data_dir, did.value(), options.network, std::move(tokens), std::move(faults),
                     options.record_requests, options.replay_max_bytes,
                     upload_limits{.max_open = options.max_open_uploads,
                                   .idle_before_eviction = std::chrono::seconds(options.idle_upload_seconds)}});
  } catch (const std::exception& error) {
    return fail(exit_failure, std::string("cannot open the data directory: ") + error.what());
  }
  auto port = server->bind(options.port);
  if (!port.ok()) return fail(exit_failure, port.error());

  std::atomic<bool> finished{false};
  std::thread stopper([&server, &stop_signals, &finished] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // A signal may come before the server loop has started, when stop() would be lost:
    // repeat it until the loop has ended.
    while (!finished) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::cout << "quenra-standin-gateway ready on http://127.0.0.1:" << port.value() << std::endl;
  server->run();
  finished = true;
  // run() also ends when the listening socket fails; wake the stopper so it can be joined.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}
