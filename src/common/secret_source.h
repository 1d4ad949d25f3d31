// secret_source.h - the secret of a login, read from where its section
// says: a password file, a command's first output line, a systemd
// credential, or an access token that a command prints.
//
// A command (password_command, token_command) is run by /bin/sh -c as the
// administrator wrote it, with standard input on /dev/null, and must end
// within command_timeout (default 30 s); its first output line is the
// secret.  A credential (password_credential = NAME) is the file NAME in
// $CREDENTIALS_DIRECTORY, where systemd puts what the unit's
// LoadCredential= names.  The built-in OAuth2 login keeps its tokens
// elsewhere (its caller reads them); ReadSecret says so with
// kSecretOAuth2Login.
//
// How it fails: a kSecret* code with *why saying what failed and naming the
// section (label, e.g. "[account jnovak]"); neither the secret nor any of
// the command's output is ever in *why, a log line or a status text.  The
// caller wipes the secret after use (WipeSecret).
#pragma once

#include <string>

#include "common/login_settings.h"

namespace rz {

// Results of ReadSecret.
constexpr int kSecretOk = 0;
constexpr int kSecretNone = 1;           // the section names no source
constexpr int kSecretUnreadable = 2;     // the file or credential is missing, unreadable, open to others or empty
constexpr int kSecretCommandFailed = 3;  // the command could not run, failed or printed nothing
constexpr int kSecretTimedOut = 4;       // the command ran past command_timeout and was killed
constexpr int kSecretOAuth2Login = 5;    // the secret is the built-in OAuth2 login's token

// Most bytes of a command's output that are kept.
constexpr size_t kMaxSecretOutput = 64 * 1024;

int ReadSecret(const LoginSettings& login, const std::string& label, std::string* secret, std::string* why);

}  // namespace rz
