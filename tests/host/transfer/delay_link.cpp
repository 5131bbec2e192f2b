/*
 * Runs the proxy script as a child process whose standard output is a pipe, and learns the proxy's
 * port from the first line it prints. The constructor returns only once that line has come, and
 * the destructor ends and reaps the child.
 */
#include "delay_link.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenra::test_support {

delay_link::delay_link(int target_port, link_options options) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {
      QUENRA_NODE_EXE, QUENRA_DELAY_PROXY_SCRIPT,        "--target",    "127.0.0.1:" + std::to_string(target_port),
      "--delay-ms",    std::to_string(options.delay_ms), "--rate-mbit", std::to_string(options.rate_mbit)};
  if (options.raw) args.emplace_back("--raw");
  std::vector<char*> argv;
  // These pointers borrow from args, which must not change again before execv.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  m_pid = fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // If the parent kept this write end open, the read loop below would never see end of file from a
  // child that died early.
  close(out[1]);
  // The first line is "listening 127.0.0.1:<port>".
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  const auto colon = line.rfind(':');
  if (line.rfind("listening ", 0) != 0 || colon == std::string::npos) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    throw std::runtime_error("delay proxy did not start: " + line);
  }
  m_port = std::stoi(line.substr(colon + 1));
}

delay_link::~delay_link() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  waitpid(m_pid, nullptr, 0);
}

} // namespace quenra::test_support
