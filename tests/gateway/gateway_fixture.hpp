#pragma once
// A running stand-in gateway per test, with helpers for tool calls and object transfer.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "gateway_process.hpp"

namespace quenra::gateway::testing {

using json = nlohmann::json;

inline constexpr const char* gateway_binary = QUENRA_GATEWAY_BIN;

std::string pattern_bytes(std::size_t size, unsigned seed = 7);
std::string new_upload_id();

// A plain loopback TCP connection, for requests an HTTP client library would not send.
class raw_connection {
public:
  explicit raw_connection(int port);
  ~raw_connection();
  raw_connection(const raw_connection&) = delete;
  raw_connection& operator=(const raw_connection&) = delete;

  bool send(std::string_view bytes);
  // Everything the server writes until it closes or `timeout_ms` passes without a byte.
  std::string read_until_closed(int timeout_ms = 30000);
  // What the server writes until `marker` has come, it closes, or `timeout_ms` passes without a byte.
  std::string read_until_seen(std::string_view marker, int timeout_ms = 30000);
  // True when the server writes or closes its side within `wait_ms`.
  bool server_spoke(int wait_ms);

private:
  int m_fd = -1;
};

// The status code of a raw HTTP answer, or 0.
int status_of(const std::string& answer);

class gateway_test : public ::testing::Test {
protected:
  void SetUp() override { start(); }

  void start(std::vector<std::string> extra_args = {});
  void stop() {
    m_client.reset();
    m_gateway.reset();
  }
  void restart(std::vector<std::string> extra_args = {}) {
    stop();
    start(std::move(extra_args));
  }
  int port() const { return m_gateway->port(); }
  httplib::Client& client() { return *m_client; }
  const std::string& token() const { return m_gateway->token(); }

  call_reply call(const std::string& name, const json& arguments, bool confirm = true, const std::string& key = "");
  // The structured result of a call that must succeed.
  json ok(const std::string& name, const json& arguments, bool confirm = true, const std::string& key = "");
  // The error text of a call that must fail as a tool (200 with isError).
  std::string tool_error(const std::string& name, const json& arguments, bool confirm = true);

  // Whole upload as the client does it; answers the receipt.
  json upload(const std::string& app, const std::string& bytes);
  struct download_result {
    std::string bytes;
    std::vector<json> chunks; // structured results of chunk_get
    json reference;
  };
  download_result download(const std::string& app, const std::string& object);

  void set_faults(const json& faults);
  json recorded_requests();

  temp_dir m_dir;
  std::unique_ptr<gateway_process> m_gateway;
  std::unique_ptr<httplib::Client> m_client;
};

} // namespace quenra::gateway::testing
