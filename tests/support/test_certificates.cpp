// test_certificates.cpp - see test_certificates.h.
#include "support/test_certificates.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

namespace rztest {

namespace {

// The signing setup of "openssl ca": extensions of the request (the
// subjectAltName) are copied into the certificate.
const char kCaConfig[] =
    "[ca]\n"
    "default_ca = test_ca\n"
    "[test_ca]\n"
    "database = index.txt\n"
    "new_certs_dir = .\n"
    "serial = serial\n"
    "default_md = sha256\n"
    "policy = anything\n"
    "copy_extensions = copy\n"
    "unique_subject = no\n"
    "[anything]\n"
    "commonName = supplied\n";

// Single quotes keep the shell from splitting or expanding the text, which must therefore hold no
// single quote itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

bool TestCertificates::Run(const std::string& command) {
    // In an && chain the redirection applies to the last command only; it truncates the log, which
    // thus holds the output of a single openssl run.
    std::string full = command + " >" + Quoted(dir_ / "openssl.log") + " 2>&1";
    int status = std::system(full.c_str());
    if (status == 0) return true;
    error_ = "failed: " + command + "\n" + ReadFileBytes(dir_ / "openssl.log");
    return false;
}

bool TestCertificates::MakeAuthority(const std::string& name) {
    std::string folder = dir_ / name;
    mkdir(folder.c_str(), 0755);
    // kCaConfig names its database and serial file by relative path, and "openssl ca" needs both
    // to exist: an empty index and a first serial number.
    WriteFileBytes(folder + "/ca.cnf", kCaConfig);
    WriteFileBytes(folder + "/index.txt", "");
    WriteFileBytes(folder + "/serial", "01\n");
    return Run("cd " + Quoted(folder) +
               " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
               " -keyout ca.key -out ca.crt -days 36500 -subj '/CN=rivezode test " + name + "'");
}

// The && chain stops at the first failure, so error_ describes that step; rehash comes last
// because it works on the ca.crt already in the folder.
bool TestCertificates::Make() {
    if (std::system("openssl version >/dev/null 2>&1") != 0) {
        error_ = "the openssl command is not installed (Debian package openssl)";
        return false;
    }
    // ca_path wants the hashed names that "openssl rehash" makes.
    return MakeAuthority("ca") && MakeAuthority("other") && Run("openssl rehash " + Quoted(dir_ / "ca"));
}

bool TestCertificates::MakeServer(const std::string& name, const std::string& altNames, bool expired,
                                  bool untrusted, Server* server) {
    std::string authority = dir_ / (untrusted ? "other" : "ca");
    server->certFile = dir_ / (name + ".crt");
    server->keyFile = dir_ / (name + ".key");
    std::string csr = dir_ / (name + ".csr");
    // Two steps: a new key with a request that carries the subjectAltName, then the signing, where
    // copy_extensions takes that name over into the certificate. The cd makes the relative paths
    // in ca.cnf resolve and needs the folder that Make() set up.
    bool made =
        Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
            Quoted(server->keyFile) + " -out " + Quoted(csr) + " -subj '/CN=" + name + "' -addext " +
            Quoted("subjectAltName=" + altNames)) &&
        Run("cd " + Quoted(authority) + " && openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -in " +
            Quoted(csr) + " -out " + Quoted(server->certFile) + " -notext -startdate 20000101000000Z -enddate " +
            (expired ? "20010101000000Z" : "20991231235959Z"));
    if (made) chmod(server->keyFile.c_str(), 0600);
    return made;
}

}  // namespace rztest
