// server_probe.h - "rivezode config check --connect": what an account's
// POP3 server or a sender's SMTP server offers, and whether the configured
// login works there.
//
// Each probe opens two sessions with the item's SOCKS and TLS settings:
// the first only asks what the server offers (CAPA, or EHLO) before and,
// for a starttls:// server, after STLS or STARTTLS, and ends with QUIT; the
// second logs in exactly as "rivezode run" would (the same mechanism and
// secret source, and for the built-in OAuth2 login one more try with a
// token refreshed now when the server refused the first) and ends with
// QUIT.  Nothing is listed, fetched or sent.
// The output names the capabilities and the login's outcome (the server's
// reason on a refusal), never the secret.
//
// How it fails: the exit status "rivezode run" would give the item (its
// run_exit.h mapping of the session result), after a line that says why.
#pragma once

#include "common/settings_file.h"
#include "status_recorder.h"

namespace cli {

int ProbeAccount(const rz::AccountSettings& a, StatusRecorder* recorder);
int ProbeSender(const rz::SenderSettings& s, StatusRecorder* recorder);

}  // namespace cli
