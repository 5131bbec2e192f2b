#include "transfer/tls_failure.hpp"

#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace quenra::transfer {

bool expect_peer_name(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  asio::error_code not_address;
  asio::ip::make_address(host, not_address);
  if (!not_address) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  // A name: no partial wildcards ("w*.example"), as browsers refuse them too.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
         SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

std::string_view tls_failure_text(const SSL* ssl, const asio::error_code& error) {
  switch (SSL_get_verify_result(ssl)) {
  case X509_V_OK:
    break;
  case X509_V_ERR_CERT_HAS_EXPIRED:
    return tls_expired;
  case X509_V_ERR_CERT_NOT_YET_VALID:
    return tls_not_yet_valid;
  case X509_V_ERR_HOSTNAME_MISMATCH:
  case X509_V_ERR_IP_ADDRESS_MISMATCH:
    return tls_wrong_name;
  default:
    // No path to an authority this machine trusts, a self-signed certificate, a bad signature:
    // all mean the peer cannot show it is the node.
    return tls_untrusted;
  }
  if (error.category() == asio::error::get_ssl_category()) {
    switch (ERR_GET_REASON(static_cast<unsigned long>(error.value()))) {
    // What a TLS client reads when an HTTP server answers its hello with an HTTP error.
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
      return tls_plain_http;
    default:
      break;
    }
  }
  return tls_other;
}

} // namespace quenra::transfer
