// oauth2_endpoint.h - the requests of an OAuth2 client to the provider's
// token server, each a form POSTed over HTTPS (http_client.h) and a JSON
// reply (json_reply.h):
//   - the device authorization request (RFC 8628 section 3.1) and the
//     polling token request (section 3.4; grant_type
//     urn:ietf:params:oauth:grant-type:device_code);
//   - the authorization code's exchange (RFC 6749 section 4.1.3) with the
//     PKCE verifier (RFC 7636 section 4.5);
//   - the refresh (RFC 6749 section 6).
// A token reply gives the access token, its lifetime (expires_in, from
// now), the refresh token (a refresh reply without one keeps the old one)
// and the scopes granted (the ones asked for when it names none).
//
// How it fails: a kToken* code with *why saying what the server answered
// (its error and error_description) or what failed; never a token.
#pragma once

#include <ctime>
#include <string>

#include "net/oauth2_grant.h"
#include "net/oauth2_provider.h"

namespace rz {

// Results of the requests.
constexpr int kTokenOk = 0;
constexpr int kTokenPending = 1;   // authorization_pending: the user has not answered yet
constexpr int kTokenSlowDown = 2;  // slow_down: poll 5 seconds less often
constexpr int kTokenExpired = 3;   // expired_token: the device code ran out
constexpr int kTokenDenied = 4;    // access_denied: the user said no
constexpr int kTokenRevoked = 5;   // invalid_grant: the refresh token or code is no longer good
constexpr int kTokenFailed = 6;    // no reply, not JSON, another error, no library

struct DeviceAuthorization {
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;          // where the user goes
    std::string verificationUriComplete;  // the same with the code in it ("" when not given)
    int expiresIn = 900;                  // seconds
    int interval = 5;                     // seconds between polls
};

int RequestDeviceAuthorization(const OAuth2Endpoints& e, DeviceAuthorization* device, std::string* why);
int PollDeviceToken(const OAuth2Endpoints& e, const std::string& deviceCode, time_t now, OAuth2Grant* grant,
                    std::string* why);
int ExchangeAuthorizationCode(const OAuth2Endpoints& e, const std::string& code, const std::string& verifier,
                              const std::string& redirectUri, time_t now, OAuth2Grant* grant, std::string* why);
// grant->refreshToken is sent; grant is replaced by the reply's.
int RefreshAccessToken(const OAuth2Endpoints& e, time_t now, OAuth2Grant* grant, std::string* why);

// The authorization request's address (RFC 6749 section 4.1.1) with the
// PKCE challenge (S256) of verifier.
std::string AuthorizationAddress(const OAuth2Endpoints& e, const std::string& redirectUri, const std::string& state,
                                 const std::string& verifier);
// Base64url without padding (RFC 7636 appendix A).
std::string Base64Url(const std::string& bytes);

}  // namespace rz
