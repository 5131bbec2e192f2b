// Loopback throughput of the object store: a 64 MiB object up and down as 4096 sequential
// 16 KiB tool calls over one keep-alive connection. Prints figures; asserts nothing.
//
//   quenra-gateway-bench [--runs N] [--mebibytes N] [--url http://127.0.0.1:PORT --token T [--pid PID]]
//   quenra-gateway-bench --soak [--seconds N | --minutes N] [--replay-max-bytes N] [--url ... --token T --pid PID]
//
// The soak keeps 4 clients uploading (a small object over and over, every call under a fresh
// idempotency key, so the replay table is always full) and 4 clients reading chunks (also
// keyed) on their own keep-alive connections, and prints the gateway's RSS as it goes: memory
// that grows with the number of calls shows as a climb, not as a spread.
//
// Every run uses upload ids and idempotency keys of its own, so the bench can run again and again
// against one gateway (a repeated key would replay an earlier run's answers).
//
// Without --url each run starts its own gateway in a fresh data dir. Per direction it prints calls/s,
// the CPU the gateway and this client spent per call (from /proc and getrusage: a busy machine
// slows the wall clock, much less the CPU per call), and the gateway's resident memory before,
// after, and the spread (max - min) of samples taken every 20 ms during the transfer.
//
// The client builds its request bodies as text and picks the fields it needs out of the answers
// without a JSON library: its own cost stays small beside the gateway's. Like a real client it checks
// each downloaded chunk against its digest; it also compares it with the bytes it uploaded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "digest.hpp"
#include "gateway_process.hpp"
#include "object_store.hpp"

using namespace quenra::gateway;
using namespace quenra::gateway::testing;
using clock_type = std::chrono::steady_clock;

namespace {

// The throughput column divides by this, so its MB are units of 2^20 bytes.
constexpr double mebibyte = 1024.0 * 1024.0;

// A random version-4 UUID: fresh upload ids, and keys made from them, for every run.
std::string fresh_uuid() {
  // The generator is seeded once per process and shared by all callers. The engine is not
  // thread-safe, hence the mutex around both draws.
  static std::mt19937_64 gen{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto hi = gen(), lo = gen();
  // Bits 12 to 15 of hi are the first digit of the third group: low bits 0xabcd become 0x4bcd.
  hi = (hi & ~0xf000ull) | 0x4000ull;                 // version 4
  // The top two bits of lo become binary 10, so the fourth group starts with 8, 9, a or b: 0xffff
  // there becomes 0xbfff.
  lo = (lo & ~(0xc000ull << 48)) | (0x8000ull << 48); // variant 1
  // 36 characters of text and the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xffff), static_cast<unsigned long long>(hi & 0xffff),
                static_cast<unsigned long long>(lo >> 48), static_cast<unsigned long long>(lo & 0xffffffffffffull));
  return text;
}

// The fixed seed gives the same bytes in every run, so figures from different runs compare like
// with like. Each 64-bit draw fills eight bytes, lowest first; the inner bound cuts the last draw
// short, so for n = 10 the second draw gives only two bytes.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(42);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    auto v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// CPU seconds (user + system) of a process, or of this one.
double process_cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or a ')', so counting fields
  // is only reliable after the last one.
  auto close = text.rfind(')');
  // A process that is gone leaves the text empty, which reads as 0 seconds.
  if (close == std::string::npos) return 0;
  // Skips ") ", so the next word is field 3 of the stat line.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // Fields are numbered from 1 as in the proc manual: 14 is user time and 15 system time, both in
  // clock ticks. At 100 ticks per second, 250 ticks make 2.5 s, and nothing finer than 10 ms
  // shows.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// RUSAGE_SELF sums all threads of this process, so the RSS sampler's own work counts as client
// CPU. A gateway started as a child process is not included.
double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Samples a process's RSS every 20 ms while it lives.
class rss_sampler {
public:
  explicit rss_sampler(int pid) : m_pid(pid) {
    // Without a pid no thread starts; stop() then finds nothing to join and all figures stay 0.
    if (m_pid <= 0) return;
    m_before = rss_mib(m_pid);
    // Both bounds start from a real reading. Left at 0, the low bound would turn the spread into
    // the highest RSS.
    m_low = m_high = m_before;
    m_thread = std::thread([this] {
      while (!m_done) {
        double now = rss_mib(m_pid);
        // Load and store are two separate steps here. That holds because this thread alone writes
        // the bounds while it runs; stop() touches them only after the join.
        m_low = std::min(m_low.load(), now);
        m_high = std::max(m_high.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Covers the path where the measured body throws: destroying a thread that is still joinable
  // would end the process.
  ~rss_sampler() { stop(); }
  void stop() {
    // Makes a second call harmless, since the destructor calls this again after measure() has
    // already done so.
    if (!m_thread.joinable()) return;
    m_done = true;
    // May wait out the rest of a 20 ms sleep, which is why measure() reads the clock before
    // stopping the sampler.
    m_thread.join();
    // One last reading, folded into the bounds, so the spread also covers the state at the end.
    m_after = rss_mib(m_pid);
    m_low = std::min(m_low.load(), m_after);
    m_high = std::max(m_high.load(), m_after);
  }
  double before() const { return m_before; }
  double after() const { return m_after; }
  double spread() const { return m_high - m_low; }

private:
  int m_pid;
  double m_before = 0, m_after = 0;
  std::atomic<double> m_low{0}, m_high{0};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// Totals for one direction; the per-call figures are derived on demand. For example 2.05 s of CPU
// over 4097 calls gives about 500 us per call. Both calls and seconds must be non-zero.
struct direction_figures {
  std::size_t calls = 0;
  double seconds = 0;
  double gateway_cpu = 0;
  double client_cpu = 0;
  double rss_before = 0, rss_after = 0, rss_spread = 0;

  double calls_per_second() const { return calls / seconds; }
  double gateway_us_per_call() const { return gateway_cpu * 1e6 / calls; }
  double client_us_per_call() const { return client_cpu * 1e6 / calls; }
};

// Measures one direction: wall time, CPU of both sides, RSS of the gateway.
template <class Body>
direction_figures measure(int pid, std::size_t calls, Body body) {
  direction_figures f;
  f.calls = calls;
  // CPU counters are cumulative, so each side is read before and after the body and the difference
  // kept.
  double gateway0 = pid > 0 ? process_cpu_seconds(pid) : 0, client0 = own_cpu_seconds();
  rss_sampler rss(pid);
  auto t0 = clock_type::now();
  body();
  // Taken before rss.stop(), whose join would otherwise add up to one sampling interval to the
  // wall time.
  f.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  rss.stop();
  f.gateway_cpu = pid > 0 ? process_cpu_seconds(pid) - gateway0 : 0;
  f.client_cpu = own_cpu_seconds() - client0;
  f.rss_before = rss.before();
  f.rss_after = rss.after();
  f.rss_spread = rss.spread();
  return f;
}

// Raised when a call or a downloaded chunk is not as expected. Handlers catch it as
// std::exception, so one failure ends the whole bench or soak with its message.
struct failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text of string field `name` in `text` from `from` on (the values read here hold no escapes).
std::string_view string_field(std::string_view text, std::string_view name, std::size_t from = 0) {
  // Matches compact JSON only: a blank after the colon would hide the field.
  std::string marker = "\"" + std::string(name) + "\":\"";
  auto at = text.find(marker, from);
  // A missing field gives an empty view. So does a `from` of npos, which lets callers pass the
  // result of an earlier find straight in.
  if (at == std::string_view::npos) return {};
  auto start = at + marker.size();
  auto end = text.find('"', start);
  // The result points into `text`, so the answer it was cut from must outlive it.
  return end == std::string_view::npos ? std::string_view{} : text.substr(start, end - start);
}

// One connection with its token. Calls on it run one after another; the soak gives each thread a
// client of its own.
class bench_client {
public:
  bench_client(std::unique_ptr<httplib::Client> client, std::string token)
      : m_client(std::move(client)), m_headers{{"Authorization", "Bearer " + token}, {"Accept", "application/json"}} {}

  // Posts a call; answers the body of a successful tool result, or throws.
  std::string call(const std::string& body, const char* what) {
    auto res = m_client->Post("/api/gateway/tools/call", m_headers, body, "application/json");
    // No response at all: a connection, write or read failure, told apart from an answer that
    // reports an error.
    if (!res) throw failed(std::string(what) + ": " + httplib::to_string(res.error()));
    // Status 200 alone is not enough, the body must also say that the tool did not fail. Only the
    // first 400 characters go into the message, since an answer can hold a whole chunk.
    if (res->status != 200 || res->body.find("\"isError\":false") == std::string::npos)
      throw failed(std::string(what) + ": " + std::to_string(res->status) + " " + res->body.substr(0, 400));
    // Moves the body out instead of copying it, which keeps the client's cost per download low.
    return std::move(res->body);
  }

private:
  std::unique_ptr<httplib::Client> m_client;
  httplib::Headers m_headers;
};

std::unique_ptr<httplib::Client> keep_alive_client(const std::string& url) {
  auto http = std::make_unique<httplib::Client>(url);
  http->set_keep_alive(true);
  // Without this the kernel may hold back the small tail of a request until earlier data is
  // acknowledged, and the bench would time that wait.
  http->set_tcp_nodelay(true);
  http->set_read_timeout(30, 0);
  return http;
}

struct run_figures {
  direction_figures up, down;
};

// Uploads one object, then reads it back through the digest that finish answers with. The data
// length must be a multiple of chunk_size, because a remainder would not be sent; main sees to
// that by sizing in whole MiB.
run_figures run_once(bench_client& client, int pid, const std::string& data, const std::string& digest) {
  std::string upload = fresh_uuid();
  // 64 MiB in chunks of 16 KiB makes 4096.
  std::size_t chunks = data.size() / chunk_size;
  // Sent outside the measured part, so it appears in neither the call count nor the time.
  client.call(std::string(R"({"name":"keldfs_object_begin","confirm":true,"arguments":{"params":{"upload":")") +
                  upload + R"(","size":)" + std::to_string(data.size()) + R"(,"digest":")" + digest +
                  R"(","ttl":3600}}})",
              "begin");

  std::string object;
  run_figures figures;
  // The extra call is finish: 4096 chunks are counted as 4097 calls.
  figures.up = measure(pid, chunks + 1, [&] {
    // Declared outside the loop so that its capacity is reused; each request is about 22 KB once
    // the chunk is in base64.
    std::string body;
    for (std::size_t p = 0; p < chunks; ++p) {
      std::string_view chunk(data.data() + p * chunk_size, chunk_size);
      // The key joins the run's fresh upload id with the chunk number, so it repeats neither
      // within a run nor across runs.
      body.assign(R"({"name":"keldfs_object_chunk_put","confirm":true,"idempotency_key":")");
      body.append(upload).append("-chunk-").append(std::to_string(p));
      body.append(R"(","arguments":{"params":{"upload":")").append(upload);
      body.append(R"(","position":)").append(std::to_string(p));
      // Hashing and encoding happen inside the timed part, so they count in the client's CPU per
      // call and in the wall time.
      body.append(R"(,"digest":")").append(sha256_digest(chunk));
      body.append(R"(","data_base64":")").append(base64_encode(chunk)).append("\"}}}");
      client.call(body, "chunk_put");
    }
    auto receipt =
        client.call(std::string(R"({"name":"keldfs_object_finish","confirm":true,"arguments":{"params":{"upload":")") +
                        upload + "\"}}}",
                    "finish");
    // The search starts at structuredContent so that an earlier field of the same name is not
    // taken. The copy is needed because receipt ends with this lambda while the download still
    // uses the digest.
    object = std::string(string_field(receipt, "manifest_digest", receipt.find("\"structuredContent\"")));
  });
  if (object.empty()) throw failed("finish answered no manifest_digest");

  // These reads carry no idempotency key, unlike the soak's.
  figures.down = measure(pid, chunks, [&] {
    for (std::size_t p = 0; p < chunks; ++p) {
      auto answer = client.call(R"({"name":"keldfs_object_chunk_get","arguments":{"params":{"object":")" + object +
                                    R"(","position":)" + std::to_string(p) + "}}}",
                                "chunk_get");
      auto structured = answer.find("\"structuredContent\"");
      auto bytes = base64_decode(string_field(answer, "data_base64", structured));
      // The decode result is tested first because the digest is computed on its content.
      if (!bytes || sha256_digest(*bytes) != string_field(answer, "digest", structured))
        throw failed("chunk " + std::to_string(p) + " failed its digest");
      // What came back is what went up (cheaper here than a second digest over the object).
      if (*bytes != std::string_view(data).substr(p * chunk_size, chunk_size))
        throw failed("chunk " + std::to_string(p) + " differs from the uploaded bytes");
    }
  });
  return figures;
}

// With known_pid false the gateway figures are plain zeros, so that half of the row is left out.
// Throughput counts the object's own bytes, not the base64 on the wire: 64 MiB in 2 s prints 32.0.
void print_direction(const char* what, const direction_figures& f, bool known_pid, std::size_t object_bytes) {
  std::printf("  %-8s %5zu calls %6.2f s %7.0f calls/s %6.1f MB/s | CPU/call: client %4.0f us", what, f.calls,
              f.seconds, f.calls_per_second(), object_bytes / mebibyte / f.seconds, f.client_us_per_call());
  if (known_pid)
    std::printf(", gateway %4.0f us | gateway RSS %.1f -> %.1f MiB, spread %.1f MiB", f.gateway_us_per_call(),
                f.rss_before, f.rss_after, f.rss_spread);
  std::printf("\n");
}

// Sorts one figure taken from each run: 3, 1, 2 gives 2, while 4, 1, 3, 2 gives 2.5, the mean of
// the middle two. There must be at least one run.
template <class Get>
double median(const std::vector<run_figures>& runs, Get get) {
  std::vector<double> values;
  for (const auto& r : runs) values.push_back(get(r));
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// --- soak: 4 keyed uploaders and 4 keyed readers for a given time -----------------------------

constexpr int soak_putters = 4;
constexpr int soak_getters = 4;
constexpr std::size_t soak_object_chunks = 32; // 512 KiB, the same bytes every time

// This soak's own first 8 digits, then client (0-99) and upload number in the last 12 digits.
std::string soak_upload_id(const std::string& soak_tag, int client, std::uint64_t n) {
  // The moduli keep the field widths fixed, so the text is always 36 characters long. Tag
  // 1a2b3c4d, client 2 and upload 15 give 1a2b3c4d-0000-4000-8000-020000000015, which has the form
  // of a version 4 UUID.
  char id[40];
  std::snprintf(id, sizeof id, "%s-0000-4000-8000-%02d%010llu", soak_tag.c_str(), client % 100,
                static_cast<unsigned long long>(n % 10000000000ull));
  return id;
}

// The pieces are joined without escaping: name and key must need none, and params must already be
// a complete JSON object.
std::string keyed_call(std::string_view name, const std::string& key, const std::string& params) {
  std::string body(R"({"name":")");
  body.append(name).append(R"(","confirm":true,"idempotency_key":")").append(key);
  body.append(R"(","arguments":{"params":)").append(params).append("}}");
  return body;
}

// Shared by the client threads and the reporting loop. Setting stop is the one way to end the
// clients; they look at it between calls, so a call in flight still completes.
struct soak_counters {
  std::atomic<std::uint64_t> calls{0};
  std::atomic<bool> stop{false};
  std::string tag = fresh_uuid().substr(0, 8); // this soak's ids and keys
  std::mutex mutex;
  std::string error;
  void fail(const std::string& what) {
    std::lock_guard lock(mutex);
    // Keeps the first failure only; the mutex matters because several clients can fail at the same
    // moment.
    if (error.empty()) error = what;
    stop = true;
  }
};

void soak_putter(bench_client& client, int index, const std::string& data, const std::string& digest,
                 soak_counters& counters) {
  std::uint64_t call_no = 0;
  // The counter runs on across objects and is never reset, so no key comes twice within a soak.
  auto key = [&] { return "soak-put-" + counters.tag + "-" + std::to_string(index) + "-" + std::to_string(call_no++); };
  for (std::uint64_t n = 0; !counters.stop; ++n) {
    // The content is the same each time but the id is new, so every round is a separate upload.
    auto upload = soak_upload_id(counters.tag, index, n);
    client.call(keyed_call("keldfs_object_begin", key(),
                           R"({"upload":")" + upload + R"(","size":)" + std::to_string(data.size()) + R"(,"digest":")" +
                               digest + R"(","ttl":600})"),
                "begin");
    counters.calls += 1;
    for (std::size_t p = 0; p < soak_object_chunks && !counters.stop; ++p) {
      std::string_view chunk(data.data() + p * chunk_size, chunk_size);
      client.call(keyed_call("keldfs_object_chunk_put", key(),
                             R"({"upload":")" + upload + R"(","position":)" + std::to_string(p) + R"(,"digest":")" +
                                 sha256_digest(chunk) + R"(","data_base64":")" + base64_encode(chunk) + R"("})"),
                  "chunk_put");
      counters.calls += 1;
    }
    // When stop cut the chunk loop short the upload is incomplete, so finish is not sent for it.
    if (counters.stop) break;
    client.call(keyed_call("keldfs_object_finish", key(), R"({"upload":")" + upload + R"("})"), "finish");
    counters.calls += 1;
  }
}

void soak_getter(bench_client& client, int index, const std::string& object, soak_counters& counters) {
  for (std::uint64_t n = 0; !counters.stop; ++n) {
    // 7 and 32 share no factor, so any 32 consecutive reads touch every chunk once. Reader 1 takes
    // 1, 8, 15, 22, 29, 4 and so on; the index only shifts the start.
    auto position = (n * 7 + static_cast<std::uint64_t>(index)) % soak_object_chunks;
    client.call(keyed_call("keldfs_object_chunk_get",
                           "soak-get-" + counters.tag + "-" + std::to_string(index) + "-" + std::to_string(n),
                           R"({"object":")" + object + R"(","position":)" + std::to_string(position) + "}"),
                "chunk_get");
    counters.calls += 1;
  }
}

// Least-squares slope (MiB per second) of the samples taken in the second half of the soak.
double slope_of_second_half(const std::vector<std::pair<double, double>>& samples) {
  // Needs at least one sample. Times count from the start of the soak, so half of the last one is
  // its midpoint.
  double half = samples.back().first / 2;
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto [x, y] : samples) {
    if (x < half) continue;
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  // This is zero when all times are equal and no line can be fitted; the slope is then given as 0.
  // Samples (10 s, 50 MiB) and (20 s, 60 MiB) give 2 * 500 - 30 * 30 = 100 here and (2 * 1700 - 30
  // * 110) / 100 = 1 MiB per second.
  double spread = n * sxx - sx * sx;
  return n < 2 || spread <= 0 ? 0 : (n * sxy - sx * sy) / spread;
}

// Uploads one object for the readers, starts the clients, then samples RSS until time is up or a
// client fails. connect is called from every client thread at once and must allow that. Returns
// the process exit code.
int soak(const std::function<std::unique_ptr<httplib::Client>()>& connect, const std::string& token, int pid,
         const std::filesystem::path& data_dir, double seconds) {
  // Before any call of this soak: the gateway at rest.
  double idle_rss = pid > 0 ? rss_mib(pid) : 0;
  if (pid > 0) std::printf("soak: gateway RSS idle %.1f MiB\n", idle_rss);
  std::string data = random_bytes(soak_object_chunks * chunk_size);
  std::string digest = sha256_digest(data);
  std::printf("soak: %d uploaders (%zu KiB objects) + %d readers, every call keyed, %.0f s\n", soak_putters,
              data.size() >> 10, soak_getters, seconds);
  soak_counters counters;
  const std::string setup_key = "soak-setup-" + counters.tag + "-";
  std::string object;
  {
    bench_client setup(connect(), token);
    // Client number 99 lies outside the uploaders' 0 to 3, so this id cannot meet one of theirs.
    auto upload = soak_upload_id(counters.tag, 99, 0);
    setup.call(keyed_call("keldfs_object_begin", setup_key + "begin",
                          R"({"upload":")" + upload + R"(","size":)" + std::to_string(data.size()) + R"(,"digest":")" +
                              digest + R"(","ttl":600})"),
               "begin");
    for (std::size_t p = 0; p < soak_object_chunks; ++p) {
      std::string_view chunk(data.data() + p * chunk_size, chunk_size);
      setup.call(keyed_call("keldfs_object_chunk_put", setup_key + std::to_string(p),
                            R"({"upload":")" + upload + R"(","position":)" + std::to_string(p) + R"(,"digest":")" +
                                sha256_digest(chunk) + R"(","data_base64":")" + base64_encode(chunk) + "\"}"),
                 "chunk_put");
    }
    auto receipt = setup.call(
        keyed_call("keldfs_object_finish", setup_key + "finish", R"({"upload":")" + upload + "\"}"), "finish");
    object = std::string(string_field(receipt, "manifest_digest", receipt.find("\"structuredContent\"")));
  }

  std::vector<std::thread> clients;
  // Threads 0 to 3 upload and 4 to 7 read, the readers being numbered from 0 again. They use this
  // function's locals by reference, so they have to be joined before it returns.
  for (int i = 0; i < soak_putters + soak_getters; ++i)
    clients.emplace_back([&, i] {
      // An exception that left the thread function would terminate the process. Here it becomes
      // the soak's error and stops the other clients too.
      try {
        bench_client client(connect(), token);
        if (i < soak_putters)
          soak_putter(client, i, data, digest, counters);
        else
          soak_getter(client, i - soak_putters, object, counters);
      } catch (const std::exception& error) {
        counters.fail(error.what());
      }
    });

  // The log's size can only be shown when the data dir is known; otherwise the column prints 0.
  auto replay_log = data_dir.empty() ? std::filesystem::path() : data_dir / "idempotency.jsonl";
  auto started = clock_type::now();
  double first = pid > 0 ? rss_mib(pid) : 0, low = first, high = first, last = first;
  std::vector<std::pair<double, double>> samples; // seconds, RSS MiB
  // About twenty rows, but no closer than 5 s and no further apart than 60 s: 600 s reports every
  // 30 s, 60 s every 5 s.
  double report_every = std::clamp(seconds / 20, 5.0, 60.0);
  double next_report = report_every;
  std::uint64_t calls_then = 0;
  double then = 0;
  std::printf("  %8s %10s %9s %10s %12s\n", "seconds", "calls", "calls/s", "RSS MiB", "replay log");
  for (;;) {
    // Sets the sampling rate and bounds how late the loop notices the deadline or a failed client.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double now = std::chrono::duration<double>(clock_type::now() - started).count();
    if (pid > 0) {
      last = rss_mib(pid);
      samples.emplace_back(now, last);
      low = std::min(low, last);
      high = std::max(high, last);
    }
    bool done = now >= seconds || counters.stop;
    // The end prints a row as well, so the last partial interval is not lost. The rate covers just
    // the time since the previous row: 9000 more calls in 30 s shows as 300.
    if (now >= next_report || done) {
      auto calls = counters.calls.load();
      std::error_code ignored;
      auto log_bytes = replay_log.empty() ? 0 : std::filesystem::file_size(replay_log, ignored);
      std::printf("  %8.0f %10llu %9.0f %10.1f %12ju\n", now, static_cast<unsigned long long>(calls),
                  static_cast<double>(calls - calls_then) / (now - then), last, static_cast<std::uintmax_t>(log_bytes));
      std::fflush(stdout);
      calls_then = calls;
      then = now;
      next_report += report_every;
    }
    if (done) break;
  }
  counters.stop = true;
  // After the joins nobody else touches the counters, so the error below is read without its
  // mutex.
  for (auto& t : clients) t.join();
  if (!counters.error.empty()) {
    std::fprintf(stderr, "soak failed: %s\n", counters.error.c_str());
    return 1;
  }
  // Measured after the joins, because calls that finished while stopping are in the count too.
  double total = std::chrono::duration<double>(clock_type::now() - started).count();
  std::printf("soak: %llu calls in %.0f s (%.0f calls/s)", static_cast<unsigned long long>(counters.calls.load()),
              total, counters.calls.load() / total);
  if (pid > 0)
    std::printf("; gateway RSS at start %.1f MiB, lowest %.1f, highest %.1f, at end %.1f; climb %.1f MiB", first, low,
                high, last, high - first);
  std::printf("\n");
  // The slope is per second, hence the factor 60. Growth that levels off early leaves it near
  // zero, even if the climb above is large.
  if (pid > 0 && samples.size() > 2)
    std::printf("soak: gateway RSS slope over the second half %+.2f MiB/min; at end %+.1f MiB from idle\n",
                60 * slope_of_second_half(samples), last - idle_rss);
  return 0;
}

} // namespace

int main(int argc, char* argv[]) {
  // The default token serves both sides: a gateway started here is told to accept it and the
  // client sends it.
  std::string url, token = "bench-token", replay_max_bytes;
  int pid = 0, runs = 1;
  // Replaced by --mebibytes, clamped to 1 to 256. Either way it is a whole number of MiB, as
  // run_once needs.
  std::size_t object_bytes = 64ull * 1024 * 1024;
  bool soaking = false;
  double soak_seconds = 600;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--soak") {
      soaking = true;
      continue;
    }
    // Apart from --soak each flag takes a value; a last flag without one ends the parsing.
    if (i + 1 >= argc) break;
    if (flag == "--seconds")
      soak_seconds = std::stod(argv[i + 1]);
    else if (flag == "--minutes")
      soak_seconds = 60 * std::stod(argv[i + 1]);
    else if (flag == "--replay-max-bytes")
      replay_max_bytes = argv[i + 1];
    else if (flag == "--url")
      url = argv[i + 1];
    else if (flag == "--token")
      token = argv[i + 1];
    else if (flag == "--pid")
      pid = std::stoi(argv[i + 1]);
    else if (flag == "--runs")
      runs = std::max(1, std::stoi(argv[i + 1]));
    else if (flag == "--mebibytes")
      object_bytes = static_cast<std::size_t>(std::clamp(std::stoi(argv[i + 1]), 1, 256)) << 20;
    ++i;
  }

  if (soaking) {
    try {
      // For a gateway already running the data dir is unknown, so an empty path is passed.
      if (!url.empty()) return soak([&] { return keep_alive_client(url); }, token, pid, {}, soak_seconds);
      // Declared before the gateway so that it is destroyed after it: the process object goes
      // first, then its folder.
      temp_dir dir;
      std::vector<std::string> extra;
      if (!replay_max_bytes.empty()) extra = {"--replay-max-bytes", replay_max_bytes};
      gateway_process gateway(QUENRA_GATEWAY_BIN, start_options{dir.path(), {token}, extra, false});
      return soak([&] { return gateway.client(); }, token, gateway.pid(), dir.path(), soak_seconds);
    } catch (const std::exception& error) {
      std::cerr << "soak failed: " << error.what() << "\n";
      return 1;
    }
  }

  // Data and digest are made once and shared by all runs, outside the timed parts.
  std::string data = random_bytes(object_bytes);
  std::string digest = sha256_digest(data);
  std::printf("object store over loopback: %zu MiB in %zu chunks of %zu bytes, one keep-alive connection, %d run(s)\n",
              object_bytes >> 20, object_bytes / chunk_size, chunk_size, runs);
  std::printf("(%ld processors online; load average now: ", ::sysconf(_SC_NPROCESSORS_ONLN));
  std::ifstream load("/proc/loadavg");
  std::string one, five;
  load >> one >> five;
  std::printf("%s %s)\n", one.c_str(), five.c_str());

  std::vector<run_figures> results;
  try {
    for (int run = 0; run < runs; ++run) {
      // Destruction runs in reverse: the client with its connection, then the gateway, then its
      // data dir. All three are new in each run, so no run inherits the state of an earlier one.
      std::unique_ptr<temp_dir> dir;
      std::unique_ptr<gateway_process> gateway;
      std::unique_ptr<httplib::Client> http;
      int gateway_pid = pid;
      if (url.empty()) {
        dir = std::make_unique<temp_dir>();
        gateway = std::make_unique<gateway_process>(QUENRA_GATEWAY_BIN, start_options{dir->path(), {token}, {}, false});
        http = gateway->client();
        gateway_pid = gateway->pid();
      } else {
        http = keep_alive_client(url);
      }
      bench_client client(std::move(http), token);
      results.push_back(run_once(client, gateway_pid, data, digest));
      std::printf("run %d\n", run + 1);
      print_direction("upload", results.back().up, gateway_pid > 0, object_bytes);
      print_direction("download", results.back().down, gateway_pid > 0, object_bytes);
      // Shows finished runs at once, even through a pipe or when a later run fails.
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::cerr << "bench failed: " << error.what() << "\n";
    return 1;
  }

  if (runs > 1) {
    std::printf("median of %d runs\n", runs);
    // Each pair holds a label and a pointer to the member to summarise, so one loop body serves
    // both directions.
    for (auto [what, pick] : {std::pair{"upload", &run_figures::up}, std::pair{"download", &run_figures::down}}) {
      direction_figures f;
      f.calls = (results.front().*pick).calls;
      // Every figure gets its own median, so the values in one row may come from different runs.
      f.seconds = median(results, [&](const run_figures& r) { return (r.*pick).seconds; });
      f.client_cpu = median(results, [&](const run_figures& r) { return (r.*pick).client_cpu; });
      f.gateway_cpu = median(results, [&](const run_figures& r) { return (r.*pick).gateway_cpu; });
      f.rss_before = median(results, [&](const run_figures& r) { return (r.*pick).rss_before; });
      f.rss_after = median(results, [&](const run_figures& r) { return (r.*pick).rss_after; });
      f.rss_spread = median(results, [&](const run_figures& r) { return (r.*pick).rss_spread; });
      print_direction(what, f, pid > 0 || url.empty(), object_bytes);
    }
  }
  return 0;
}
