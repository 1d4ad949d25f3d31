// login_secret.h - the secrets "rivezode run" hands to the library for an
// account or a sender, read from the sources its settings name.
//
// An [account NAME] or [send NAME] section's login keys stand over those
// of its server's section.  An account's secret (password or access
// token) is read here and goes to the library as the receive call's
// password; a sender's login (its mechanism and source) is handed over for
// the send call, whose SMTP client reads the secret itself.  Each item's
// handed-over login is forgotten when the item is done.
//
// How it fails: false with *why naming the section and the source (never
// the secret), and *status the exit status to give (kExitTemporary when a
// command ran out of time, else kExitNoPassword).
#pragma once

#include <string>

#include "common/settings_file.h"

namespace cli {

// The settings the items come from (kept by reference until the run ends).
void UseLoginSettings(const rz::SettingsFile& settings);

// The secret of account a, and its login handed over for a's server.
bool ReadAccountSecret(const rz::AccountSettings& a, std::string* secret, std::string* why, int* status);
// Whether account a logs in with the built-in OAuth2 login.
bool UsesBuiltInOAuth2(const rz::AccountSettings& a);
// A refreshed access token for a, whatever its grant file says (after the
// server refused the login once), handed over as ReadAccountSecret does.
bool RenewAccountToken(const rz::AccountSettings& a, std::string* secret, std::string* why, int* status);
// Sender s's login handed over for its server (when its section has login keys).
void HandOverSenderLogin(const rz::SenderSettings& s);
// Whether sender s logs in with the built-in OAuth2 login.
bool UsesBuiltInOAuth2(const rz::SenderSettings& s);
// Sender s's login handed over with an access token refreshed now,
// whatever its grant file says (after the server refused the login once).
bool RenewSenderToken(const rz::SenderSettings& s, std::string* why, int* status);
// Wipes what was handed over for the item that just ended.
void ForgetItemLogin();

}  // namespace cli
