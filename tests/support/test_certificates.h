// test_certificates.h - certificate authorities and server certificates for
// the TLS tests, made by the openssl command in a private folder.
//
// Validity is given as fixed dates (2000 to 2099 for a valid certificate,
// 2000 to 2001 for an expired one), so that no test depends on the day it
// runs.  Keys are P-256 (fast to make).  Make() returns false with error()
// set when the openssl command is missing or fails.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace rztest {

class TestCertificates {
public:
    // A server certificate signed by an authority of this set.
    struct Server {
        std::string certFile;  // PEM: the certificate
        std::string keyFile;   // PEM: its private key (mode 0600)
    };

    // Makes the trusted authority ("ca") and a second, untrusted one ("other").
    bool Make();
    const std::string& error() const { return error_; }
    // The PEM file of the trusted authority (for ca_file).
    std::string caFile() const { return dir_ / "ca/ca.crt"; }
    // The folder holding the trusted authority's file (for ca_path: hashed
    // with "openssl rehash").
    std::string caPath() const { return dir_ / "ca"; }

    // name: a file name for it; altNames: the subjectAltName value
    // ("IP:127.0.0.1,DNS:localhost"); expired: valid 2000-2001 only;
    // untrusted: signed by the other authority.
    bool MakeServer(const std::string& name, const std::string& altNames, bool expired, bool untrusted,
                    Server* server);

private:
    bool MakeAuthority(const std::string& name);
    bool Run(const std::string& command);

    TempDir dir_;
    std::string error_;
};

}  // namespace rztest
