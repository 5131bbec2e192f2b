/*
 * Puts shell scripts named systemctl and journalctl first on PATH and steers them through small
 * files in a temporary directory. The setters write a file named after a verb and a suffix; a
 * script started later checks which of these exist and acts on them, so behaviour can change
 * between calls without rewriting the script. What the scripts leave behind, a call log and
 * process ids, is read back by the query methods. PATH belongs to the whole process, so the
 * destructor puts it back.
 */
#include "fake_systemctl.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quenra::test_support {
namespace fs = std::filesystem;

namespace {

// The stand-in's script. `verb` picks the files that say what this invocation does.
std::string fake_script(const std::string& dir, const std::string& verb, const std::string& logged) {
  // The first argument picks the files: "systemctl stop x" logs "stop x" and reads stop.out,
  // stop.code and so on, while journalctl uses the fixed verb journal. The order matters: the call
  // is logged first, and the fds and hang cases replace the shell, so nothing after them runs.
  // Process ids are written to a .new file and renamed, so a reader never sees a half-written one.
  // setsid puts the detached process outside the script's process group. Without a .code file the
  // exit status is 0.
  return "#!/bin/sh\n"
         "dir='" +
         dir + "'\nverb=" + verb + "\necho \"" + logged +
         "\" >> \"$dir/calls\"\n"
         "if [ -e \"$dir/$verb.fds\" ]; then exec ls -l /proc/self/fd; fi\n"
         "if [ -e \"$dir/$verb.detach\" ]; then\n"
         "  rm -f \"$dir/$verb.detached\"\n"
         "  if [ \"$(cat \"$dir/$verb.detach\")\" = holds ]; then\n"
         "    setsid sh -c 'echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 60' \"$dir/$verb.detached\" &\n"
         "  else\n"
         "    setsid sh -c 'echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 60' \"$dir/$verb.detached\" "
         ">/dev/null 2>&1 &\n"
         "  fi\n"
         "  while [ ! -e \"$dir/$verb.detached\" ]; do sleep 0.05; done\n"
         "fi\n"
         "if [ -e \"$dir/$verb.hang\" ]; then echo $$ > \"$dir/$verb.pid.new\"; "
         "mv \"$dir/$verb.pid.new\" \"$dir/$verb.pid\"; exec sleep 60; fi\n"
         "if [ -e \"$dir/$verb.err\" ]; then cat \"$dir/$verb.err\" >&2; fi\n"
         "if [ -e \"$dir/$verb.out\" ]; then cat \"$dir/$verb.out\"; fi\n"
         "if [ -e \"$dir/$verb.flood\" ]; then head -c \"$(cat \"$dir/$verb.flood\")\" /dev/zero | tr '\\0' ' '; fi\n"
         "if [ -e \"$dir/$verb.repeat\" ]; then yes \"$(cat \"$dir/$verb.line\")\" | head -n \"$(cat "
         "\"$dir/$verb.repeat\")\"; fi\n"
         "if [ -e \"$dir/$verb.end\" ]; then cat \"$dir/$verb.end\"; fi\n"
         "if [ -e \"$dir/$verb.sets\" ]; then cp \"$dir/$verb.sets-out\" \"$dir/$(cat \"$dir/$verb.sets\").out\"; fi\n"
         "exit $(cat \"$dir/$verb.code\" 2>/dev/null || echo 0)\n";
}

} // namespace

fake_systemctl::fake_systemctl() {
  std::string pattern = (fs::temp_directory_path() / "fake-systemctl-XXXXXX").string();
  m_dir = ::mkdtemp(pattern.data());
  const std::string dir = m_dir.string();
  write("systemctl", fake_script(dir, "\"$1\"", "$*"));
  write("journalctl", fake_script(dir, "journal", "journalctl $*"));
  // A file created by a stream has no execute permission, and the PATH search would pass it over.
  fs::permissions(m_dir / "systemctl", fs::perms::owner_all);
  fs::permissions(m_dir / "journalctl", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  m_saved_path = path ? path : "";
  ::setenv("PATH", (dir + ":" + m_saved_path).c_str(), 1);
}

fake_systemctl::~fake_systemctl() {
  ::setenv("PATH", m_saved_path.c_str(), 1);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

// Replaces earlier content, and closes the file before returning, so a script started next reads
// all of it.
void fake_systemctl::write(const std::string& name, const std::string& content) const {
  std::ofstream(m_dir / name, std::ios::binary) << content;
}

void fake_systemctl::prints(const std::string& verb, const std::string& output) { write(verb + ".out", output); }
void fake_systemctl::exits_with(const std::string& verb, int code) { write(verb + ".code", std::to_string(code)); }
// The script produces this many spaces itself, so a large output needs no large file.
void fake_systemctl::floods(const std::string& verb, std::size_t bytes) {
  write(verb + ".flood", std::to_string(bytes));
}
void fake_systemctl::prints_errors(const std::string& verb, const std::string& text) { write(verb + ".err", text); }
void fake_systemctl::repeats(const std::string& verb, const std::string& line, std::size_t count) {
  // The line goes first because the script tests for .repeat and then reads .line.
  write(verb + ".line", line);
  write(verb + ".repeat", std::to_string(count));
}
void fake_systemctl::ends_with(const std::string& verb, const std::string& output) { write(verb + ".end", output); }
// Makes one verb change what another prints: after sets("start", "show", "up"), running start
// copies "up" into show.out, and the next show prints it.
void fake_systemctl::sets(const std::string& verb, const std::string& other_verb, const std::string& output) {
  write(verb + ".sets", other_verb);
  write(verb + ".sets-out", output);
}
void fake_systemctl::hangs(const std::string& verb) { write(verb + ".hang", ""); }
// With "holds" the detached sleeper inherits the script's output, so a reader of that pipe sees no
// end of file when the script exits; with "quiet" it writes to /dev/null.
void fake_systemctl::starts_detached(const std::string& verb, bool holds_output) {
  write(verb + ".detach", holds_output ? "holds" : "quiet");
}
// Stays -1 while the file doesn't exist, because reading from an unopened stream leaves the
// variable untouched.
int fake_systemctl::detached_pid(const std::string& verb) const {
  int pid = -1;
  std::ifstream(m_dir / (verb + ".detached")) >> pid;
  return pid;
}
// The script becomes ls on its own descriptor directory, so its output shows what the child
// inherited, plus the handle ls opens to read it.
void fake_systemctl::lists_descriptors(const std::string& verb) { write(verb + ".fds", ""); }

void fake_systemctl::remove() {
  fs::remove(m_dir / "systemctl");
  fs::remove(m_dir / "journalctl");
  // Only the fake's directory on PATH: the machine's own systemctl must not be found either.
  ::setenv("PATH", m_dir.c_str(), 1);
}

// Overwriting keeps the execute permission set by the constructor, so the files are still found on
// PATH and fail only when executed.
void fake_systemctl::not_a_program() {
  // Neither "#!" nor a binary's header: exec refuses it with ENOEXEC.
  write("systemctl", "not a program\n");
  write("journalctl", "not a program\n");
}

// One entry per invocation in the order logged, from both programs; empty if none has run.
std::vector<std::string> fake_systemctl::calls() const {
  std::vector<std::string> lines;
  std::ifstream file(m_dir / "calls");
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Gives the process id of the hanging script, which is also its group id if the launcher made it a
// group leader; -1 before the file appears.
int fake_systemctl::hung_group(const std::string& verb) const {
  int pid = -1;
  std::ifstream(pid_file(verb)) >> pid;
  return pid;
}

std::filesystem::path fake_systemctl::pid_file(const std::string& verb) const { return m_dir / (verb + ".pid"); }

// Zombies don't count as live, so a killed but unreaped group reads as gone. Entries without a
// readable stat file, including processes that exit during the scan, are skipped.
bool group_has_live_process(int group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the parenthesised command name: state, ppid, pgrp.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // The last parenthesis is used because a command name may contain one: "42 (a) b) S 1 40"
    // leaves " S 1 40", giving state S, parent 1 and group 40.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int parent = 0;
    int process_group = 0;
    rest >> state >> parent >> process_group;
    if (process_group == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

} // namespace quenra::test_support
