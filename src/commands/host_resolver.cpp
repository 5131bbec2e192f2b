#include "commands/host_resolver.hpp"

#include <memory>

namespace quenra::commands {

void system_host_resolver::resolve(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                                   handler done) const {
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
  resolver->async_resolve(
      host, std::to_string(port), asio::ip::resolver_base::numeric_service,
      [resolver, done = std::move(done)](const std::error_code& error, asio::ip::tcp::resolver::results_type results) {
        endpoints found;
        if (!error) {
          for (const auto& entry : results) found.push_back(entry.endpoint());
        }
        done(std::move(found));
      });
}

} // namespace quenra::commands
