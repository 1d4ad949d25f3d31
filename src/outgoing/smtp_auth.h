// smtp_auth.h - the SMTP login by SASL (RFC 4954) with the mechanisms
// PLAIN, XOAUTH2 and OAUTHBEARER: the exchange of sasl.h with SMTP's
// replies (334 a challenge, 235 accepted) and its 512-octet command line.
//
// How it fails: kSaslRefused with *reason (the server's reply line and,
// for an OAuth2 error report, its status; never the secret), kSaslLost
// when the connection failed.
#pragma once

#include <string>

#include "common/login_settings.h"
#include "net/connection.h"
#include "net/server_target.h"

namespace rz {

int SmtpSaslLogin(Connection* c, const ServerTarget& target, AuthSetting auth, const std::string& user,
                  const std::string& secret, std::string* reason);

}  // namespace rz
