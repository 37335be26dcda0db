// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Throwaway PKI for tests: every certificate and key is generated in memory when a test runs, so no key material
// lives in the repository and nothing expires between test runs.
namespace zentik::test {

struct TPemPair {
    std::string CertPem;
    std::string KeyPem; // unencrypted PKCS#8
};

// Self-signed CA with an EC P-256 key: basicConstraints CA:TRUE (critical), keyUsage keyCertSign+cRLSign (critical),
// subject CN=commonName, valid from now-1h to now+7d.
TPemPair MakeCa(const std::string& commonName);

// TLS server leaf signed by `ca`: subjectAltName with the given DNS names and IP addresses (e.g. {"localhost"} and
// {"127.0.0.1"}), extendedKeyUsage serverAuth, keyUsage digitalSignature, valid from now-1h to now+1d, random serial,
// EC P-256 key. At least one name is required.
TPemPair MakeServerCert(const TPemPair& ca, const std::string& commonName, const std::vector<std::string>& dnsNames,
                        const std::vector<std::string>& ipAddresses);

// Same shape as the server leaf, but with extendedKeyUsage codeSigning and no subjectAltName.
TPemPair MakeCodeSigningCert(const TPemPair& ca, const std::string& commonName);
// The same, valid from three days ago until yesterday.
TPemPair MakeExpiredCodeSigningCert(const TPemPair& ca, const std::string& commonName);

// Writes `text` to `path` verbatim, replacing any existing file; throws std::runtime_error on failure.
std::string WriteTextFile(const std::string& path, const std::string& text);

} // namespace zentik::test
