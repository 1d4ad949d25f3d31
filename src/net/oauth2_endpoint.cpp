// oauth2_endpoint.cpp - requests to the token server (see
// oauth2_endpoint.h).
#include "net/oauth2_endpoint.h"

#include <cstdlib>
#include <map>

#include "common/settings_file.h"
#include "common/sha256.h"
#include "net/http_client.h"
#include "net/json_reply.h"
#include "platform/files.h"

namespace rz {

namespace {

using Members = std::map<std::string, std::string>;

// The client's secret, the first line of its file ("" when there is none).
bool ClientSecret(const OAuth2Endpoints& e, std::string* secret, std::string* why) {
    secret->clear();
    if (e.clientSecretFile.empty()) return true;
    int fd = plat::Open(e.clientSecretFile.c_str(), plat::kRdOnly | plat::kBinary);
    if (fd < 0) {
        *why = e.clientSecretFile + ": cannot be read";
        return false;
    }
    char buffer[4096];
    int n = plat::Read(fd, buffer, sizeof buffer);
    plat::Close(fd);
    if (n <= 0) {
        *why = e.clientSecretFile + ": empty";
        return false;
    }
    secret->assign(buffer, static_cast<size_t>(n));
    secret->resize(secret->find_first_of("\r\n") == std::string::npos ? secret->size()
                                                                       : secret->find_first_of("\r\n"));
    return true;
}

// POSTs form (client_id and, for a confidential client, client_secret
// added) to url; the reply's members.  kTokenOk for a 2xx reply; an OAuth2
// error reply gives its code.
int Post(const OAuth2Endpoints& e, const std::string& url, std::string form, Members* members, std::string* why) {
    form += "&client_id=" + FormEncode(e.clientId);
    std::string secret;
    if (!ClientSecret(e, &secret, why)) return kTokenFailed;
    if (!secret.empty()) form += "&client_secret=" + FormEncode(secret);
    WipeSecret(&secret);
    HttpRequest request;
    request.url = url;
    request.form = form;
    request.caFile = e.caFile;
    HttpReply reply;
    int sent = HttpPost(request, &reply, why);
    WipeSecret(&request.form);
    WipeSecret(&form);
    if (sent != kHttpOk) return kTokenFailed;
    bool json = ReadJsonObject(reply.body, members);
    WipeSecret(&reply.body);
    if (!json) {
        *why = url + ": the reply (HTTP " + std::to_string(reply.status) + ") is not a JSON object";
        return kTokenFailed;
    }
    if (reply.status >= 200 && reply.status < 300 && members->count("error") == 0) return kTokenOk;
    std::string error = (*members)["error"];
    *why = url + ": " + (error.empty() ? "HTTP " + std::to_string(reply.status) : error);
    if (!(*members)["error_description"].empty()) *why += " (" + (*members)["error_description"] + ")";
    if (error == "authorization_pending") return kTokenPending;
    if (error == "slow_down") return kTokenSlowDown;
    if (error == "expired_token") return kTokenExpired;
    if (error == "access_denied") return kTokenDenied;
    if (error == "invalid_grant") return kTokenRevoked;
    return kTokenFailed;
}

int Number(const Members& m, const char* name, int fallback) {
    auto it = m.find(name);
    if (it == m.end() || it->second.empty()) return fallback;
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    if (end == it->second.c_str() || v <= 0 || v > 10 * 365 * 86400L) return fallback;
    return static_cast<int>(v);
}

int TakeToken(const OAuth2Endpoints& e, const std::string& url, Members* m, time_t now, OAuth2Grant* grant,
              std::string* why) {
    std::string token = (*m)["access_token"];
    if (token.empty()) {
        *why = url + ": the reply has no access_token";
        return kTokenFailed;
    }
    std::string type = (*m)["token_type"];
    for (char& c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!type.empty() && type != "bearer") {
        *why = url + ": the token is of type " + type + ", not Bearer";
        return kTokenFailed;
    }
    WipeSecret(&grant->accessToken);
    grant->accessToken = token;
    int lifetime = Number(*m, "expires_in", 3600);
    grant->expires = now + lifetime;
    if (!(*m)["refresh_token"].empty()) {
        WipeSecret(&grant->refreshToken);
        grant->refreshToken = (*m)["refresh_token"];
    }
    grant->scope = (*m)["scope"].empty() ? (grant->scope.empty() ? e.scope : grant->scope) : (*m)["scope"];
    WipeSecret(&token);
    WipeSecret(&(*m)["access_token"]);
    WipeSecret(&(*m)["refresh_token"]);
    return kTokenOk;
}

}  // namespace

int RequestDeviceAuthorization(const OAuth2Endpoints& e, DeviceAuthorization* device, std::string* why) {
    Members m;
    int got = Post(e, e.deviceUrl, "scope=" + FormEncode(e.scope), &m, why);
    if (got != kTokenOk) return got == kTokenPending || got == kTokenSlowDown ? kTokenFailed : got;
    device->deviceCode = m["device_code"];
    device->userCode = m["user_code"];
    // RFC 8628 names it verification_uri; some servers say verification_url.
    device->verificationUri = !m["verification_uri"].empty() ? m["verification_uri"] : m["verification_url"];
    device->verificationUriComplete = m["verification_uri_complete"];
    device->expiresIn = Number(m, "expires_in", 900);
    device->interval = Number(m, "interval", 5);
    if (device->deviceCode.empty() || device->userCode.empty() || device->verificationUri.empty()) {
        *why = e.deviceUrl + ": the reply lacks device_code, user_code or verification_uri";
        return kTokenFailed;
    }
    return kTokenOk;
}

int PollDeviceToken(const OAuth2Endpoints& e, const std::string& deviceCode, time_t now, OAuth2Grant* grant,
                    std::string* why) {
    Members m;
    int got = Post(e, e.tokenUrl,
                   "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=" +
                       FormEncode(deviceCode),
                   &m, why);
    return got == kTokenOk ? TakeToken(e, e.tokenUrl, &m, now, grant, why) : got;
}

int ExchangeAuthorizationCode(const OAuth2Endpoints& e, const std::string& code, const std::string& verifier,
                              const std::string& redirectUri, time_t now, OAuth2Grant* grant, std::string* why) {
    Members m;
    int got = Post(e, e.tokenUrl,
                   "grant_type=authorization_code&code=" + FormEncode(code) + "&redirect_uri=" +
                       FormEncode(redirectUri) + "&code_verifier=" + FormEncode(verifier),
                   &m, why);
    return got == kTokenOk ? TakeToken(e, e.tokenUrl, &m, now, grant, why) : got;
}

int RefreshAccessToken(const OAuth2Endpoints& e, time_t now, OAuth2Grant* grant, std::string* why) {
    if (grant->refreshToken.empty()) {
        *why = "the grant has no refresh token";
        return kTokenRevoked;
    }
    Members m;
    std::string form = "grant_type=refresh_token&refresh_token=" + FormEncode(grant->refreshToken);
    if (!e.scope.empty()) form += "&scope=" + FormEncode(e.scope);
    int got = Post(e, e.tokenUrl, form, &m, why);
    WipeSecret(&form);
    return got == kTokenOk ? TakeToken(e, e.tokenUrl, &m, now, grant, why) : got;
}

std::string Base64Url(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                     unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63],
            out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string AuthorizationAddress(const OAuth2Endpoints& e, const std::string& redirectUri, const std::string& state,
                                 const std::string& verifier) {
    std::string a = e.authUrl;
    a += a.find('?') == std::string::npos ? '?' : '&';
    a += "response_type=code&client_id=" + FormEncode(e.clientId) + "&redirect_uri=" + FormEncode(redirectUri) +
         "&scope=" + FormEncode(e.scope) + "&state=" + FormEncode(state) +
         "&code_challenge=" + Base64Url(Sha256(verifier)) + "&code_challenge_method=S256";
    if (e.askOffline) a += "&access_type=offline&prompt=consent";
    return a;
}

}  // namespace rz
