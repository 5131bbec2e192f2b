#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quenra::test_support {

// A stand-in `systemctl` and `journalctl`, first on PATH while it exists. Per verb ("is-active",
// "start", "stop", ...; "journal" for every `journalctl`) it prints a given output and error
// output (followed, if asked, by a flood of blanks or a line repeated), exits with a given code,
// hangs (as `sleep`, in its own process), or lists its open descriptors (`ls -l /proc/self/fd`,
// as its output); it logs every invocation (journalctl's prefixed with "journalctl ").
class fake_systemctl {
public:
  fake_systemctl();
  ~fake_systemctl();
  fake_systemctl(const fake_systemctl&) = delete;
  fake_systemctl& operator=(const fake_systemctl&) = delete;

  void prints(const std::string& verb, const std::string& output);
  void exits_with(const std::string& verb, int code);
  void prints_errors(const std::string& verb, const std::string& text);
  // After its output, prints `line` and a newline `count` times.
  void repeats(const std::string& verb, const std::string& line, std::size_t count);
  // Prints `output` last, after everything else.
  void ends_with(const std::string& verb, const std::string& output);
  // When `verb` runs, `other_verb` prints `output` from then on (a unit's state that changes).
  void sets(const std::string& verb, const std::string& other_verb, const std::string& output);
  // After its output, prints `bytes` blanks.
  void floods(const std::string& verb, std::size_t bytes);
  void hangs(const std::string& verb);
  // Before anything else, starts a child in a session (and process group) of its own that sleeps
  // for a minute; with `holds_output` it keeps the invocation's output open. The invocation goes
  // on once the child has written its process id.
  void starts_detached(const std::string& verb, bool holds_output);
  // Process id (and group) of the last detached child of `verb`; -1 before there is one.
  int detached_pid(const std::string& verb) const;
  void lists_descriptors(const std::string& verb);
  // Takes both programs off PATH, so that it cannot be started.
  void remove();
  // Leaves both programs on PATH, executable, but in no format the system can run.
  void not_a_program();

  std::vector<std::string> calls() const;
  // Process group (and id) of the last hanging invocation of `verb`, once it hangs; else -1.
  int hung_group(const std::string& verb) const;
  // Where a hanging invocation of `verb` writes its process id.
  std::filesystem::path pid_file(const std::string& verb) const;
  const std::filesystem::path& dir() const { return m_dir; }

private:
  void write(const std::string& name, const std::string& content) const;

  std::filesystem::path m_dir;
  std::string m_saved_path;
};

// Whether any live (not zombie) process is still in process group `group`.
bool group_has_live_process(int group);

} // namespace quenra::test_support
