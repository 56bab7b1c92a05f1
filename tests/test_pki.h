// Throwaway certificate authorities and server certificates, made fresh in
// every test process, so that TLS is tested for real with nothing secret in
// the repository.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace testing_pki {

struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

struct Pki {
  KeyAndCert trustedCa;       // the CA that tests hand to the client
  KeyAndCert strangerCa;      // a CA that the client does not know
  KeyAndCert localhost;       // trusted, for localhost and 127.0.0.1
  KeyAndCert otherHost;       // trusted, but only for other.example
  KeyAndCert untrusted;       // for localhost and 127.0.0.1, from the stranger CA
  KeyAndCert expired;         // trusted, for localhost, but its last day was yesterday
  KeyAndCert notYetValid;     // trusted, for localhost, but valid only from tomorrow
  std::string trustedCaFile;  // PEM file of trustedCa
  std::string strangerCaFile;
};

// Made on first use, kept for the life of the process.
const Pki& pki();

// A hashed certificate directory, as OpenSSL's rehash makes it, holding the
// trusted test CA and the roots of `bundle` (a PEM file; "" for none).
std::string hashedDirectory(const std::string& bundle);

// The certificates of a PEM file, each as DER bytes.
std::vector<std::string> readPemCertificates(const std::string& path);

}  // namespace testing_pki
