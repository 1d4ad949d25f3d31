// random_bytes.h - unpredictable bytes from the kernel (getrandom), for
// the one-time values of an OAuth2 login (the PKCE verifier, the state).
//
// How it fails: false when the kernel gives none (then nothing may be
// made up from a weaker source).
#pragma once

#include <cstddef>
#include <string>

namespace plat {

bool RandomBytes(size_t count, std::string* bytes);

}  // namespace plat
