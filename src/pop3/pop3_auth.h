// pop3_auth.h - the POP3 login by SASL (RFC 5034): AUTH PLAIN, XOAUTH2 or
// OAUTHBEARER, as the auth setting of the server's (or the caller's)
// section chooses.
//
// The mechanism must be one that the server announces in its CAPA reply's
// SASL line (RFC 2449), and the secret (a password for PLAIN, an access
// token for the OAuth2 mechanisms) goes out only inside TLS unless the
// settings allow a plain login (allow_plain_auth = yes).  The exchange is
// that of sasl.h with POP3's 255-octet AUTH line.
//
// How it fails: a session code of pop3_client.h after a status text that
// says why: kSessionNoMechanism when the login cannot happen with this
// server (not announced, no TLS), kSessionLoginRefused when the server
// refused it (its reason shown, never the secret), kSessionLost when the
// connection failed.
#pragma once

#include <string>
#include <vector>

#include "net/connection.h"
#include "net/server_target.h"
#include "pop3/pop3_client.h"

namespace rz {

// The names of the SASL line of a CAPA reply (upper case), read from the
// lines after "+OK" up to ".".  0; 1 the server refused CAPA; -1 the
// connection failed.
int Pop3SaslMechanisms(Connection* c, std::vector<std::string>* names);

// Logs in on c (greeting and STLS done) with target.login.auth as user
// with secret.
int Pop3SaslLogin(Connection* c, const ServerTarget& target, const char* server, const char* user,
                  const char* secret);

}  // namespace rz
