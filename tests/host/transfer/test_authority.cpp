/*
 * Makes a certificate authority for tests and server certificates signed by it, and writes them as
 * PEM files. The constructor creates the authority's key and self-signed certificate and writes
 * only the certificate; its key stays in memory for issue(), which makes a new key for each
 * request and writes both files. Both paths go through make_certificate, where a null issuer means
 * self-signed. Most failures surface as exceptions through require().
 */
#include "test_authority.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace quenra::test_support {
namespace {

using key_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using certificate_ptr = std::unique_ptr<X509, decltype(&X509_free)>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

key_ptr new_key() {
  key_ptr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  require(key != nullptr, "key generation");
  return key;
}

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores
// a copy, so the extension made here still has to be freed.
void add_extension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `subject_key` named `common_name`, signed by the issuer (itself when none).
certificate_ptr make_certificate(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer,
                                 EVP_PKEY* issuer_key, std::chrono::seconds from, std::chrono::seconds until,
                                 bool authority, const std::string& alt_names) {
  certificate_ptr certificate(X509_new(), X509_free);
  require(certificate != nullptr, "certificate");
  // Versions count from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(certificate.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With its top bit set, the number would need a leading zero byte in its encoding, since ASN.1
  // integers are signed. Clearing the bit keeps it within eight bytes: 0x9c becomes 0x1c.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // Both times are offsets in seconds from now, and negative ones lie in the past. A request can
  // therefore ask for a certificate that has expired or is not valid yet.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(from.count()));
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(until.count()));
  X509_set_pubkey(certificate.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // The issuer name is copied, so the common name has to be in place first, or a self-signed
  // certificate would get an empty issuer.
  X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The extensions below read from this context: "hash" is computed from the subject's public key,
  // set above, and "keyid:always" is taken from the issuer's subject key identifier.
  X509V3_set_ctx(&context, issuer ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
  add_extension(certificate.get(), context, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
  add_extension(certificate.get(), context, NID_key_usage,
                authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(certificate.get(), context, NID_subject_key_identifier, "hash");
  if (issuer) add_extension(certificate.get(), context, NID_authority_key_identifier, "keyid:always");
  if (!authority) add_extension(certificate.get(), context, NID_ext_key_usage, "serverAuth");
  if (!alt_names.empty()) add_extension(certificate.get(), context, NID_subject_alt_name, alt_names);
  // Signing comes last because the signature covers all the fields and extensions. X509_sign
  // returns the signature's length, or zero on failure.
  require(X509_sign(certificate.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return certificate;
}

template <class Write>
void write_pem(const std::filesystem::path& file, Write write) {
  FILE* out = std::fopen(file.c_str(), "w");
  require(out != nullptr, "open for writing");
  const bool ok = write(out) == 1;
  // fclose stands first so that the file is closed even after a failed write. It also reports data
  // that could not be flushed.
  require(std::fclose(out) == 0 && ok, "PEM write");
}

} // namespace

struct test_authority::keys {
  // A unique_ptr with a function pointer as its deleter has no default constructor, so the empty
  // state has to name the deleter.
  key_ptr key{nullptr, EVP_PKEY_free};
  certificate_ptr certificate{nullptr, X509_free};
};

test_authority::test_authority(std::filesystem::path directory, std::string name)
    : m_directory(std::move(directory)),
      m_certificate_file(m_directory / (name + ".pem")),
      m_keys(std::make_unique<keys>()) {
  m_keys->key = new_key();
  // The same key serves as subject and issuer. Starting a day in the past tolerates clocks that
  // differ a little; the certificate ends 30 days from now.
  m_keys->certificate = make_certificate(m_keys->key.get(), name + " test authority", nullptr, m_keys->key.get(),
                                         -std::chrono::hours(24), std::chrono::hours(24 * 30), true, "");
  write_pem(m_certificate_file, [this](FILE* out) { return PEM_write_X509(out, m_keys->certificate.get()); });
}

// Defined here because destroying the unique_ptr needs the complete keys type.
test_authority::~test_authority() = default;

key_pair_files test_authority::issue(const server_certificate_request& request) const {
  std::string alt_names;
  // Builds one comma-separated list: the names a and b give "DNS:a,DNS:b", and addresses follow
  // with ",IP:". Without names the first address starts the list, so no comma leads it.
  for (const auto& name : request.dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + name;
  for (const auto& address : request.ip_addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + address;
  const std::string common_name = request.dns_names.empty() ? request.file_stem : request.dns_names.front();
  key_ptr key = new_key();
  certificate_ptr certificate = make_certificate(key.get(), common_name, m_keys->certificate.get(), m_keys->key.get(),
                                                 request.valid_from, request.valid_until, false, alt_names);
  // Existing files are overwritten, so each certificate needs its own stem, different from the
  // authority's name, whose .pem lies in the same directory.
  key_pair_files files{m_directory / (request.file_stem + ".pem"), m_directory / (request.file_stem + ".key")};
  write_pem(files.certificate, [&certificate](FILE* out) { return PEM_write_X509(out, certificate.get()); });
  // The null cipher writes the private key unencrypted, so it can be loaded without a passphrase.
  write_pem(files.key,
            [&key](FILE* out) { return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return files;
}

} // namespace quenra::test_support
