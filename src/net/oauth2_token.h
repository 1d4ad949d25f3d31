// oauth2_token.h - the access token of the built-in OAuth2 login of a
// section (oauth2_provider), kept with its refresh token in the state
// folder.
//
// How it fails: a kSecret* code of secret_source.h with *why naming the
// section and saying what to do (run "rivezode oauth2 login NAME" again
// when the grant is missing or was revoked); never the token.
#pragma once

#include <string>

#include "common/login_settings.h"

namespace rz {

int ReadOAuth2Token(const LoginSettings& login, const std::string& label, std::string* token, std::string* why);

}  // namespace rz
