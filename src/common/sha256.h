// sha256.h - SHA-256 (FIPS 180-4) of a text in memory: the code challenge
// of an OAuth2 login with PKCE (S256) is the hash of its verifier.
#pragma once

#include <string>

namespace rz {

// The 32-byte digest of data.
std::string Sha256(const std::string& data);

}  // namespace rz
