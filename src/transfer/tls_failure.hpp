#pragma once

#include <asio/error_code.hpp>
#include <openssl/ssl.h>

#include <string>
#include <string_view>

// Why a TLS connection to a gateway could not be made, in words the user can act on. The page
// shows these texts in English and has its own Chinese for each.
namespace quenra::transfer {

inline constexpr std::string_view tls_untrusted = "The node's certificate is not from a trusted authority";
inline constexpr std::string_view tls_expired = "The node's certificate has expired";
inline constexpr std::string_view tls_not_yet_valid = "The node's certificate is not valid yet";
inline constexpr std::string_view tls_wrong_name = "The node's certificate is for another name";
inline constexpr std::string_view tls_plain_http = "The node answered in plain HTTP, not TLS";
inline constexpr std::string_view tls_other = "The secure connection to the node failed";

// Has the handshake on `ssl` check that the certificate names `host` (a DNS name or an IP
// address) and send the name for SNI where it is not an address. False when OpenSSL refused the
// name, so the connection must not go on.
bool expect_peer_name(SSL* ssl, const std::string& host);

// The text for a handshake that failed with `error`: the certificate's verification result when
// there was one, else what the first bytes from the peer were.
std::string_view tls_failure_text(const SSL* ssl, const asio::error_code& error);

} // namespace quenra::transfer
