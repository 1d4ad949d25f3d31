// oauth2_token.cpp - the built-in OAuth2 login's access token (see
// oauth2_token.h).
#include "net/oauth2_token.h"

#include "common/diag.h"
#include "common/settings_file.h"
#include "net/oauth2_endpoint.h"
#include "net/oauth2_grant.h"
#include "net/oauth2_provider.h"
#include "platform/clock.h"

namespace rz {

namespace {

// Reads the grant, refreshes it when force or when it is about to expire,
// and hands its access token over.
int Token(const LoginSettings& login, const std::string& label, bool force, std::string* token, std::string* why) {
    // Cleared before any check, so each failure return leaves the caller an empty token rather
    // than an old one.
    token->clear();
    const std::string& path = login.oauth2.grantFile;
    if (path.empty()) {
        *why = label + ": the built-in OAuth2 login has no state folder to keep its grant in";
        return kSecretUnreadable;
    }
    OAuth2Grant grant;
    std::string fault;
    int read = ReadOAuth2Grant(path, &grant, &fault);
    if (read == kGrantMissing) {
        *why = label + ": no OAuth2 grant yet (" + path + "); run \"" + OAuth2LoginCommand(label) + "\"";
        return kSecretUnreadable;
    }
    if (read != kGrantOk) {
        *why = label + ": " + fault + "; run \"" + OAuth2LoginCommand(label) + "\" again";
        return kSecretUnreadable;
    }
    // One reading of the clock serves both the expiry test and the refresh.
    time_t now = plat::Now();
    // The comparison is strict: with a margin of 60, a token expiring at now + 61 is handed over,
    // one at now + 60 is refreshed. An unknown expiry (0) fails the test, so such a token is
    // refreshed on each call.
    if (!force && !grant.accessToken.empty() && grant.expires > now + kTokenMargin) {
        *token = grant.accessToken;
        WipeGrant(&grant);
        return kSecretOk;
    }
    OAuth2Endpoints e = EndpointsOf(login.oauth2);
    // Updates the grant in place; the save and the returned token below both come from it.
    int refreshed = RefreshAccessToken(e, now, &grant, &fault);
    // These two results need a new login by the user; other failures return kSecretTokenServer
    // instead.
    if (refreshed == kTokenRevoked || refreshed == kTokenDenied) {
        WipeGrant(&grant);
        *why = label + ": the OAuth2 grant was revoked or has expired (" + fault + "); run \"" +
               OAuth2LoginCommand(label) + "\" again";
        return kSecretUnreadable;
    }
    if (refreshed != kTokenOk) {
        WipeGrant(&grant);
        *why = label + ": the access token could not be refreshed: " + fault;
        return kSecretTokenServer;
    }
    if (WriteOAuth2Grant(path, grant, &fault) != kGrantOk) {
        // The new token is good for this login; a replaced refresh token
        // that could not be saved is lost, which the next run reports.
        LogText("%s: %s\n", label.c_str(), fault.c_str());
    }
    *token = grant.accessToken;
    // Wiped only now, because the write and the copy above still read the grant.
    WipeGrant(&grant);
    return kSecretOk;
}

}  // namespace

int ReadOAuth2Token(const LoginSettings& login, const std::string& label, std::string* token, std::string* why) {
    return Token(login, label, false, token, why);
}

int RenewOAuth2Token(const LoginSettings& login, const std::string& label, std::string* token, std::string* why) {
    // Forcing skips only the expiry test; a missing or unreadable grant file still fails before
    // the server is asked.
    return Token(login, label, true, token, why);
}

std::string OAuth2LoginCommand(const std::string& label) {
    for (const char* kind : {"account", "send"}) {
        std::string open = std::string("[") + kind + " ";
        // For "[account work]", open has 9 characters and the label 14, so the name is the 4
        // characters from offset 9, "work". The size test demands at least one character of name:
        // "[account ]" gets the general command.
        if (label.rfind(open, 0) == 0 && label.size() > open.size() + 1 && label.back() == ']')
            return "rivezode oauth2 login " + label.substr(open.size(), label.size() - open.size() - 1) + " --" +
                   kind;
    }
    return "rivezode oauth2 login";
}

}  // namespace rz
