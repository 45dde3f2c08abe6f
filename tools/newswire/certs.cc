// CA and leaf certificates with OpenSSL 3: EC P-256 keys, SHA-256 signatures,
// the extensions clients check (basic constraints, key usage, server auth,
// subject alternative name, key identifiers).
#include "certs.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace pelora::newswire {
namespace {

// Reads only the oldest queued OpenSSL error, and says "unknown error" when the queue is empty.
std::string sslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

// Returns a null pointer when generation fails; create checks for that.
PkeyPtr makeKey() {
  return PkeyPtr(EVP_EC_gen("P-256"));
}

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and subject are set so that "hash" and "keyid:always" can be computed. The nodb
  // context means no configuration database is consulted.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // The extension is appended with -1, then freed here, because the certificate keeps its own
  // copy.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool setName(X509_NAME* name, const std::string& commonName) {
  // Every name gets the fixed organisation plus the given common name. A length of -1 takes each
  // string up to its terminator.
  return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Pelora Newswire"),
                                    -1, -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
}

bool isIpAddress(const std::string& host) {
  unsigned char buf[16];
  // Accepts IPv4 and IPv6 literals; 16 bytes is enough for an IPv6 address.
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Result<std::unique_ptr<CertAuthority>> CertAuthority::create() {
  std::unique_ptr<CertAuthority> ca(new CertAuthority());
  ca->caKey_ = makeKey();
  // All leaves share the one leaf key made here.
  ca->leafKey_ = makeKey();
  if (!ca->caKey_ || !ca->leafKey_) return fail(sslError("making keys"));
  X509Ptr cert(X509_new());
  // Version value 2 means an X.509 v3 certificate, which is needed for the extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from one day back to 30 days ahead, with serial 1. It is self-signed: issuer equals
  // subject, and it is signed with the CA's own key.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), ca->caKey_.get());
  if (!setName(X509_get_subject_name(cert.get()), "Pelora Newswire Test CA") ||
      X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1 ||
      !addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert.get(), ca->caKey_.get(), EVP_sha256()) == 0) {
    return fail(sslError("making the CA certificate"));
  }
  ca->caCert_ = std::move(cert);
  return ca;
}

std::string CertAuthority::caPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, caCert_.get());
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The text is copied out before the memory BIO is freed.
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

Result<X509Ptr> CertAuthority::issueLeaf(const std::string& host) {
  long serial;
  {
    MutexLock lock(mu_);
    // Taken under the lock, so concurrent issues get distinct serials.
    serial = serial_++;
  }
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour back to seven days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), leafKey_.get());
  std::string san = (isIpAddress(host) ? "IP:" : "DNS:") + host;
  if (!setName(X509_get_subject_name(cert.get()), host) ||
      X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert_.get())) != 1 ||
      !addExtension(cert.get(), caCert_.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(cert.get(), caCert_.get(), NID_key_usage, "critical,digitalSignature") ||
      !addExtension(cert.get(), caCert_.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), caCert_.get(), NID_subject_alt_name, san) ||
      !addExtension(cert.get(), caCert_.get(), NID_subject_key_identifier, "hash") ||
      !addExtension(cert.get(), caCert_.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(cert.get(), caKey_.get(), EVP_sha256()) == 0) {
    return fail(sslError("making a certificate for " + host));
  }
  return cert;
}

Result<SSL_CTX*> CertAuthority::serverContext(const std::string& host) {
  {
    MutexLock lock(mu_);
    // Contexts are cached per host. The returned pointer stays owned by contexts_ and must not be
    // freed by the caller.
    if (auto it = contexts_.find(host); it != contexts_.end()) return it->second.get();
  }
  // The lock is not held while issuing, so two threads may both issue for the same host.
  auto leaf = issueLeaf(host);
  if (!leaf) return fail(leaf.error());
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), leaf->get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), leafKey_.get()) != 1) {
    return fail(sslError("setting up TLS for " + host));
  }
  // Clients offering anything older than TLS 1.2 are refused.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  MutexLock lock(mu_);
  auto [it, inserted] = contexts_.emplace(host, std::move(ctx));
  return it->second.get();  // a context made meanwhile by another thread wins
}

}  // namespace pelora::newswire
