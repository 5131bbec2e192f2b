#pragma once
// A value or the message saying why there is none; errors travel as values.
#include <string>
#include <utility>
#include <variant>

namespace quenra::gateway {

struct failure {
  std::string message;
};

struct done {};

template <class T>
class outcome {
public:
  outcome(T value) : m_value(std::move(value)) {}
  outcome(failure error) : m_value(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(m_value); }
  const T& value() const { return std::get<T>(m_value); }
  T& value() { return std::get<T>(m_value); }
  const std::string& error() const { return std::get<failure>(m_value).message; }

private:
  std::variant<T, failure> m_value;
};

} // namespace quenra::gateway
