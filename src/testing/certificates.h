// Test support for TLS over loopback: a self-signed certificate for
// 127.0.0.1, made fresh for each run, with its key, and the certificate
// written as a PEM file that clients can be told to trust. Header-only;
// included by tests. Not shared between threads.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

namespace pelora::testing {

class TestCertificate {
 public:
  TestCertificate() {
    key_.reset(EVP_EC_gen("P-256"));
    cert_.reset(X509_new());
    X509_set_version(cert_.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_.get()), 86400);
    X509_set_pubkey(cert_.get(), key_.get());
    X509_NAME* name = X509_get_subject_name(cert_.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert_.get(), name);
    addExtension(NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(NID_basic_constraints, "critical,CA:TRUE");
    X509_sign(cert_.get(), key_.get(), EVP_sha256());

    path_ = (std::filesystem::temp_directory_path() / "pelora-test-ca-XXXXXX").string();
    int fd = ::mkstemp(path_.data());
    if (FILE* file = ::fdopen(fd, "w")) {
      PEM_write_X509(file, cert_.get());
      std::fclose(file);
    }
  }
  ~TestCertificate() { ::unlink(path_.c_str()); }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  X509* certificate() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  // The PEM file holding the certificate.
  const std::string& path() const { return path_; }

 private:
  void addExtension(int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_.get(), cert_.get(), nullptr, nullptr, 0);
    if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
      X509_add_ext(cert_.get(), extension, -1);
      X509_EXTENSION_free(extension);
    }
  }

  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertFree> cert_;
  std::string path_;
};

}  // namespace pelora::testing
