#pragma once
// Runs the stand-in gateway as a child process on a free loopback port, for tests and benchmarks.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quenra::gateway::testing {

// A fresh directory under the system temp folder, removed with everything in it on destruction.
class temp_dir {
public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

struct start_options {
  std::filesystem::path data_dir; // required
  std::vector<std::string> tokens = {"test-token"};
  std::vector<std::string> extra_args;
  bool record_requests = true;
};

class gateway_process {
public:
  // Starts the binary and waits for its ready line; throws when it does not come.
  gateway_process(const std::string& binary, start_options options);
  ~gateway_process(); // SIGTERM, then wait
  gateway_process(const gateway_process&) = delete;
  gateway_process& operator=(const gateway_process&) = delete;

  int port() const { return m_port; }
  int pid() const { return m_pid; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  const std::string& token() const { return m_token; }
  // Stops the process and answers its exit status.
  int stop();

  // A keep-alive client for this gateway.
  std::unique_ptr<httplib::Client> client() const;

private:
  int m_pid = -1;
  int m_port = 0;
  std::string m_token;
};

// Runs the binary with arguments to its end; answers exit status and what it wrote.
struct finished_run {
  int status = -1;
  std::string out;
  std::string err;
};
finished_run run_to_end(const std::string& binary, const std::vector<std::string>& args);

// The resident memory of process `pid` in MiB, read from /proc; 0 where it cannot be read.
double rss_mib(int pid);

// POST /api/gateway/tools/call with the token; answers the HTTP status and parsed body.
struct call_reply {
  int status = 0;
  nlohmann::json body;
  httplib::Headers headers;
};
call_reply call_tool(httplib::Client& client, const std::string& token, const nlohmann::json& request);
call_reply call_tool(httplib::Client& client, const std::string& token, const std::string& name,
                     const nlohmann::json& arguments, bool confirm, const std::string& key = "");

} // namespace quenra::gateway::testing
