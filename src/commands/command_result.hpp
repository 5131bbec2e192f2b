#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quenra::commands {

// A command's failure: the exact text the page receives as the rejection value.
struct command_error {
  std::string message;
};

// Success value of a command that answers nothing.
struct no_value {};

template <class T>
class result {
public:
  result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  result(command_error error) : m_state(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_state.index() == 0; }
  const T& value() const { return std::get<0>(m_state); }
  T& value() { return std::get<0>(m_state); }
  const std::string& error() const { return std::get<1>(m_state).message; }

private:
  std::variant<T, command_error> m_state;
};

inline command_error fail(std::string message) { return command_error{std::move(message)}; }

} // namespace quenra::commands
