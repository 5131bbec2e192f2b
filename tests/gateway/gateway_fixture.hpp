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

class gateway_test : public ::testing::Test {
protected:
  void SetUp() override { start(); }

  void start(std::vector<std::string> extra_args = {});
  void restart() {
    m_client.reset();
    m_gateway.reset();
    start();
  }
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
