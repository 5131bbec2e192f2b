/*
 * Drives a gateway process from a test at two levels: raw bytes over a loopback socket, and tool
 * calls through an HTTP client. A failed connect leaves the descriptor at -1, and the socket
 * methods answer from that. start() must run before the tool helpers, which use the client and
 * token it sets up. Transfers go through ok(), which records a failed step without ending the
 * test.
 */
#include "gateway_fixture.hpp"

#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "digest.hpp"
#include "object_store.hpp"

namespace quenra::gateway::testing {

// The standard fixes the mt19937 sequence, so one size and seed give the same bytes on every run.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Shapes 32 hex digits as a version 4 UUID. Digits 12 and 16 are skipped, as the fixed version 4
// and variant a take their places.
std::string new_upload_id() {
  auto hex = random_hex(16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a" + hex.substr(17, 3) + "-" +
         hex.substr(20, 12);
}

raw_connection::raw_connection(int port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
}

raw_connection::~raw_connection() {
  if (m_fd >= 0) ::close(m_fd);
}

bool raw_connection::send(std::string_view bytes) {
  while (m_fd >= 0 && !bytes.empty()) {
    // One call may take only part of the bytes. MSG_NOSIGNAL makes writing to a closed peer an
    // error instead of a SIGPIPE that would kill the test.
    auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return m_fd >= 0;
}

std::string raw_connection::read_until_closed(int timeout_ms) { return read_until_seen({}, timeout_ms); }

std::string raw_connection::read_until_seen(std::string_view marker, int timeout_ms) {
  std::string out;
  char buffer[4096];
  pollfd pfd{m_fd, POLLIN, 0};
  while (m_fd >= 0 && ::poll(&pfd, 1, timeout_ms) > 0) {
    auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Searching all of `out` finds a marker split over two reads. Bytes received along with it are
    // returned too, so a later read does not see them. An empty marker would match at once.
    if (!marker.empty() && out.find(marker) != std::string::npos) break;
  }
  return out;
}

bool raw_connection::server_spoke(int wait_ms) {
  if (m_fd < 0) return true;
  pollfd pfd{m_fd, POLLIN, 0};
  return ::poll(&pfd, 1, wait_ms) > 0;
}

int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.") || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

void gateway_test::start(std::vector<std::string> extra_args) {
  // The directory belongs to the fixture, not the process, so restart() starts the gateway on the
  // same one.
  m_gateway =
      std::make_unique<gateway_process>(gateway_binary, start_options{m_dir.path(), {"test-token"}, extra_args});
  m_client = m_gateway->client();
}

call_reply gateway_test::call(const std::string& name, const json& arguments, bool confirm, const std::string& key) {
  return call_tool(*m_client, token(), name, arguments, confirm, key);
}

json gateway_test::ok(const std::string& name, const json& arguments, bool confirm, const std::string& key) {
  auto reply = call(name, arguments, confirm, key);
  EXPECT_EQ(reply.status, 200) << name << ": " << reply.body.dump();
  // A reply without isError counts as failed here; tool_error() takes the opposite default, so
  // neither passes on a missing flag.
  EXPECT_FALSE(reply.body.value("isError", true)) << name << ": " << reply.body.dump();
  return reply.body.value("structuredContent", json());
}

std::string gateway_test::tool_error(const std::string& name, const json& arguments, bool confirm) {
  auto reply = call(name, arguments, confirm);
  EXPECT_EQ(reply.status, 200) << name << ": " << reply.body.dump();
  EXPECT_TRUE(reply.body.value("isError", false)) << name << ": " << reply.body.dump();
  if (!reply.body.contains("content") || reply.body["content"].empty()) return {};
  return reply.body["content"][0].value("text", "");
}

json gateway_test::upload(const std::string& app, const std::string& bytes) {
  auto id = new_upload_id();
  ok(app + "_object_begin",
     {{"params", {{"upload", id}, {"size", bytes.size()}, {"digest", sha256_digest(bytes)}, {"ttl", 3600}}}}, true,
     id + "-begin");
  // `position` counts chunks, not bytes: 2 * chunk_size + 1 bytes go out as positions 0, 1 and 2.
  // Empty input sends no chunk.
  for (std::size_t pos = 0; pos * chunk_size < bytes.size(); ++pos) {
    auto chunk = std::string_view(bytes).substr(pos * chunk_size, chunk_size);
    ok(app + "_object_chunk_put",
       {{"params",
         {{"upload", id}, {"position", pos}, {"digest", sha256_digest(chunk)}, {"data_base64", base64_encode(chunk)}}}},
       true, id + "-chunk-" + std::to_string(pos));
  }
  return ok(app + "_object_finish", {{"params", {{"upload", id}}}}, true, id + "-finish");
}

gateway_test::download_result gateway_test::download(const std::string& app, const std::string& object) {
  download_result result;
  result.reference = ok(app + "_object_reference", {{"params", {{"object", object}}}}, false);
  auto length = result.reference.value("length", std::uint64_t{0});
  // The length in the reference decides how many chunks are fetched; if it is missing, none are.
  for (std::uint64_t pos = 0; pos * chunk_size < length; ++pos) {
    auto chunk = ok(app + "_object_chunk_get", {{"params", {{"object", object}, {"position", pos}}}}, false);
    result.chunks.push_back(chunk);
    auto bytes = base64_decode(chunk.value("data_base64", ""));
    EXPECT_TRUE(bytes.has_value());
    result.bytes += bytes.value_or("");
  }
  return result;
}

void gateway_test::set_faults(const json& faults) {
  auto res = m_client->Post("/_standin/faults", faults.dump(), "application/json");
  // A failed ASSERT returns only from this function; the calling test goes on.
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
}

json gateway_test::recorded_requests() {
  auto res = m_client->Get("/_standin/requests");
  EXPECT_TRUE(res);
  return res ? json::parse(res->body)["requests"] : json::array();
}

} // namespace quenra::gateway::testing
