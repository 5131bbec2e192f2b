#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quenra::transfer {

// "sha256:" and the 64 lower-case hex digits of the bytes' SHA-256, as the gateway writes digests.
std::string sha256_text(std::span<const std::uint8_t> bytes);

// `bytes` random bytes as twice as many hex digits (tickets, transfer ids, the command bridge's
// proof); from the kernel's generator. Throws std::runtime_error when the kernel gives none.
std::string random_hex(std::size_t bytes);

// A random version 4 UUID in its usual lower-case form.
std::string random_uuid();

} // namespace quenra::transfer
