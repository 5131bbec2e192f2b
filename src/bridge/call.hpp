#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quenra::bridge {

// Settles the page's promise, once. May be called from any thread.
class responder {
public:
  virtual ~responder() = default;
  // `json` is the record, already serialised as compact JSON.
  virtual void resolve(std::string json) = 0;
  // `message` becomes the rejection value itself.
  virtual void reject(std::string message) = 0;
};

// Raw bytes sent instead of an argument object.
struct bytes_payload {
  std::vector<std::uint8_t> data;
};

using call_payload = std::variant<nlohmann::json, bytes_payload>;

struct call {
  std::string command;
  call_payload arguments;
  std::shared_ptr<responder> reply;
};

} // namespace quenra::bridge
