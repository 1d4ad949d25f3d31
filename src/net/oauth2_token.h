// oauth2_token.h - the access token of the built-in OAuth2 login of a
// section (oauth2_provider), kept with its refresh token in the grant file
// (oauth2_grant.h) that login.oauth2.grantFile names.
//
// ReadOAuth2Token gives the access token of the file while it has more
// than kTokenMargin seconds left; otherwise it refreshes it at the
// provider's token server (RFC 6749 section 6) and saves the new grant (a
// refresh token the server replaced included) before giving it.
// RenewOAuth2Token refreshes whatever the file says, for a login that the
// server refused once with a token that looked good.
//
// How it fails: a kSecret* code of secret_source.h with *why naming the
// section and saying what to do, never the token:
//   kSecretUnreadable   no grant file (the login was never done), a damaged
//                       one, or a grant the server no longer takes
//                       (invalid_grant): "rivezode oauth2 login NAME" again;
//   kSecretTokenServer  the token server could not be reached or failed
//                       (worth trying again later).
#pragma once

#include <ctime>
#include <string>

#include "common/login_settings.h"
#include "common/secret_source.h"

namespace rz {

constexpr int kSecretTokenServer = kSecretTimedOut;
constexpr time_t kTokenMargin = 60;  // seconds

int ReadOAuth2Token(const LoginSettings& login, const std::string& label, std::string* token, std::string* why);
int RenewOAuth2Token(const LoginSettings& login, const std::string& label, std::string* token, std::string* why);

// "rivezode oauth2 login NAME --account" for label "[account NAME]" (or
// "[send NAME]"); "rivezode oauth2 login" for any other label.
std::string OAuth2LoginCommand(const std::string& label);

}  // namespace rz
