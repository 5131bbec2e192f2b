#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace quenra::commands {

// A command's failure: the exact text the page receives as the rejection value, and what the
// system reported when a system call was the cause (the errno of a spawn that failed, say). The
// page gets the text only; the cause stays with the result for whoever handles it in the host.
struct command_error {
  std::string message;
  std::error_code cause;
};

// Success value of a command that answers nothing.
struct no_value {};

// What every host command and every step between them answers: a value, or a command_error.
template <class T>
class result {
public:
  result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  result(command_error error) : m_state(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_state.index() == 0; }
  const T& value() const { return std::get<0>(m_state); }
  T& value() { return std::get<0>(m_state); }
  const std::string& error() const { return std::get<1>(m_state).message; }
  // Empty when the failure is the command's own judgement (a bad key, a time-out, ...).
  const std::error_code& cause() const { return std::get<1>(m_state).cause; }
  const command_error& failure() const { return std::get<1>(m_state); }

private:
  std::variant<T, command_error> m_state;
};

inline command_error fail(std::string message, std::error_code cause = {}) {
  return command_error{std::move(message), cause};
}

// The calling thread's errno as a cause.
inline std::error_code last_system_error() { return {errno, std::generic_category()}; }

} // namespace quenra::commands
