#pragma once

#include "commands/command_result.hpp"

#include <string>
#include <string_view>

namespace quenra::commands {

inline constexpr std::string_view notification_unavailable = "Native notification provider is not configured";

// Shows a desktop notification, or says why it cannot.
class notification_provider {
public:
  virtual ~notification_provider() = default;
  virtual result<no_value> notify(const std::string& title, const std::string& body) const = 0;
};

// This build ships no notification provider: every request is refused.
class no_notification_provider final : public notification_provider {
public:
  result<no_value> notify(const std::string& title, const std::string& body) const override;
};

result<no_value> send_native_notification(const notification_provider& provider, const std::string& title,
                                          const std::string& body);

} // namespace quenra::commands
