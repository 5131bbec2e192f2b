/*
 * Starts a program as a child with its output on pipes, and talks to the gateway over HTTP. The
 * gateway_process constructor passes port 0, reads the child's output until the ready line tells
 * the real port, and gives that port to the clients it makes; stop ends and reaps the child.
 * run_to_end instead collects both outputs until they close and then takes the exit status.
 * call_tool posts one tool call and hands back the status, body and headers.
 */
#include "gateway_process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenra::gateway::testing {
namespace {

constexpr int ready_timeout_ms = 15000;

// The pointers borrow from binary and args, so both must stay alive and unchanged until execv. The
// closing nullptr is how execv finds the end.
std::vector<char*> argv_of(const std::string& binary, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// A negative err_fd leaves the child with the parent's stderr. If execv fails, the child ends with
// status 127, which the parent sees only through wait_status.
int spawn(const std::string& binary, std::vector<std::string> args, int out_fd, int err_fd) {
  // Built before the fork, so that the child has no memory to allocate: another thread may have
  // held the allocator's lock at that moment.
  auto argv = argv_of(binary, args);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_status(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported the way shells do: SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends when every write end of the pipe is closed, so the parent must close its own copy first or
// this waits forever.
std::string read_all(int fd) {
  std::string out;
  std::array<char, 4096> buffer{};
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) out.append(buffer.data(), static_cast<std::size_t>(n));
  return out;
}

} // namespace

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenra-gateway-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so pattern then holds the real
  // path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

temp_dir::~temp_dir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

gateway_process::gateway_process(const std::string& binary, start_options options)
    : m_token(options.tokens.empty() ? "" : options.tokens.front()) {
  std::vector<std::string> args = {"--port", "0", "--data-dir", options.data_dir.string()};
  if (options.record_requests) args.push_back("--record-requests");
  for (const auto& t : options.tokens) {
    args.push_back("--token");
    args.push_back(t);
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  std::array<int, 2> pipe_fds{};
  // With O_CLOEXEC the pipe's own descriptors close at execv; the copy dup2 puts on stdout does
  // not carry the flag and stays open.
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  m_pid = spawn(binary, args, pipe_fds[1], -1);
  ::close(pipe_fds[1]);

  std::string out;
  // The newline is part of the match because a read may end inside the port: "81" now and "85"
  // next would otherwise be taken as port 81.
  std::regex ready(R"(quenra-standin-gateway ready on http://127\.0\.0\.1:(\d+)\n)");
  std::smatch match;
  pollfd pfd{pipe_fds[0], POLLIN, 0};
  while (!std::regex_search(out, match, ready)) {
    // The time limit starts anew with each piece of output; it does not bound the whole start.
    if (::poll(&pfd, 1, ready_timeout_ms) <= 0) break;
    std::array<char, 256> buffer{};
    ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (match.empty()) {
    ::kill(m_pid, SIGKILL);
    // Reaped here because the destructor does not run when the constructor throws.
    wait_status(m_pid);
    m_pid = -1;
    throw std::runtime_error("gateway did not get ready; it wrote: " + out);
  }
  m_port = std::stoi(match[1].str());
}

int gateway_process::stop() {
  // A second call, or the destructor after an explicit stop, ends here instead of signalling a
  // process id that is no longer ours.
  if (m_pid < 0) return -1;
  ::kill(m_pid, SIGTERM);
  int status = wait_status(m_pid);
  m_pid = -1;
  return status;
}

gateway_process::~gateway_process() { stop(); }

std::unique_ptr<httplib::Client> gateway_process::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", m_port);
  c->set_keep_alive(true);
  c->set_tcp_nodelay(true);
  c->set_read_timeout(30, 0);
  return c;
}

double rss_mib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

finished_run run_to_end(const std::string& binary, const std::vector<std::string>& args) {
  std::array<int, 2> out_pipe{}, err_pipe{};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  int pid = spawn(binary, args, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  finished_run run;
  run.out = read_all(out_pipe[0]); // the outputs are small: no risk of both pipes filling
  run.err = read_all(err_pipe[0]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  run.status = wait_status(pid);
  return run;
}

call_reply call_tool(httplib::Client& client, const std::string& token, const nlohmann::json& request) {
  httplib::Headers headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  auto res = client.Post("/api/gateway/tools/call", headers, request.dump(), "application/json");
  // Only a failed exchange throws; an HTTP error such as 404 is returned as a normal reply.
  if (!res) throw std::runtime_error("tools/call failed: " + httplib::to_string(res.error()));
  // With exceptions off, a body that is not JSON becomes a discarded value, which callers can test
  // with is_discarded.
  call_reply reply{res->status, nlohmann::json::parse(res->body, nullptr, false), res->headers};
  return reply;
}

call_reply call_tool(httplib::Client& client, const std::string& token, const std::string& name,
                     const nlohmann::json& arguments, bool confirm, const std::string& key) {
  nlohmann::json request = {{"name", name}, {"arguments", arguments}, {"confirm", confirm}};
  // An empty key is left out, since the gateway refuses an empty idempotency_key.
  if (!key.empty()) request["idempotency_key"] = key;
  return call_tool(client, token, request);
}

} // namespace quenra::gateway::testing
