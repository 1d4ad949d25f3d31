// oauth2_token.cpp - the built-in OAuth2 login's access token (see
// oauth2_token.h).
#include "net/oauth2_token.h"

#include "common/secret_source.h"

namespace rz {

int ReadOAuth2Token(const LoginSettings& login, const std::string& label, std::string* token, std::string* why) {
    (void)login;
    token->clear();
    *why = label + ": the built-in OAuth2 login is not available in this build; give the token with token_command";
    return kSecretUnreadable;
}

}  // namespace rz
