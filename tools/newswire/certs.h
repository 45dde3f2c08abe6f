// The run's certificate authority: an EC P-256 CA made at start (written out
// as a PEM file for clients to trust) and leaf certificates for each host,
// made on first use, cached and signed by it. Safe for concurrent use.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "core/error.h"
#include "core/mutex.h"

namespace pelora::newswire {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

class CertAuthority {
 public:
  // Makes the CA key and certificate.
  static Result<std::unique_ptr<CertAuthority>> create();

  // The CA certificate in PEM form.
  std::string caPem() const;
  // A server context presenting a certificate for `host` (a DNS name or an
  // IP address), made once per host.
  Result<SSL_CTX*> serverContext(const std::string& host) EXCLUDES(mu_);

 private:
  CertAuthority() = default;
  Result<X509Ptr> issueLeaf(const std::string& host);

  PkeyPtr caKey_;
  X509Ptr caCert_;
  PkeyPtr leafKey_;  // one key for every leaf: quick, and enough for a test world
  Mutex mu_;
  std::map<std::string, SslCtxPtr> contexts_ GUARDED_BY(mu_);
  long serial_ GUARDED_BY(mu_) = 2;
};

}  // namespace pelora::newswire
