// oauth2_grant.h - the file that keeps an OAuth2 grant of the built-in
// login: oauth2-account-NAME.token or oauth2-send-NAME.token in the state
// folder.  Text lines "key = value":
//
//     access_token = ...     the access token last issued
//     expires = 1767225600   when it expires, calendar seconds (0: unknown)
//     refresh_token = ...    what gets the next one (RFC 6749 section 6)
//     scope = ...            the scopes granted, blank-separated
//
// The file holds secrets, so it is readable by its owner only: it is
// written as a new file of mode 0600 beside the old one, flushed to disk
// and renamed over it (a crash leaves the old grant or the new one, never
// half of one), and a file that group or others may read is refused.
//
// How it fails: a kGrant* code with *why naming the file and the fault
// (never a token).
#pragma once

#include <ctime>
#include <string>

namespace rz {

struct OAuth2Grant {
    std::string accessToken;
    time_t expires = 0;
    std::string refreshToken;
    std::string scope;
};

// Results of ReadOAuth2Grant and WriteOAuth2Grant.
constexpr int kGrantOk = 0;
constexpr int kGrantMissing = 1;     // no such file: the login was never done
constexpr int kGrantUnreadable = 2;  // cannot be read, open to others, damaged or too large
constexpr int kGrantNotWritten = 3;  // the new file could not be written or renamed

constexpr size_t kMaxGrantFile = 64 * 1024;

// "oauth2-account-NAME.token" (kind "account" or "send") in stateFolder
// (which ends in '/').
std::string OAuth2GrantPath(const std::string& stateFolder, const std::string& kind, const std::string& name);

int ReadOAuth2Grant(const std::string& path, OAuth2Grant* grant, std::string* why);
int WriteOAuth2Grant(const std::string& path, const OAuth2Grant& grant, std::string* why);

// Overwrites the grant's tokens before they are dropped.
void WipeGrant(OAuth2Grant* grant);

}  // namespace rz
