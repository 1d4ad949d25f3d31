// oauth2_provider.cpp - the providers' presets (see oauth2_provider.h).
#include "net/oauth2_provider.h"

namespace rz {

namespace {

constexpr char kMicrosoftHost[] = "https://login.microsoftonline.com/";
constexpr char kMicrosoftScope[] =
    "https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access";
constexpr char kGoogleAuth[] = "https://accounts.google.com/o/oauth2/v2/auth";
constexpr char kGoogleToken[] = "https://oauth2.googleapis.com/token";
constexpr char kGoogleScope[] = "https://mail.google.com/";

}  // namespace

// An unrecognised provider name is not an error: it falls to the last branch, which takes the
// endpoints from the settings as they are, even when empty.
OAuth2Endpoints EndpointsOf(const OAuth2Settings& s) {
    OAuth2Endpoints e;
    e.clientId = s.clientId;
    e.clientSecretFile = s.clientSecretFile;
    e.caFile = s.caFile;
    if (s.provider == "microsoft") {
        // An empty tenant gives ".../common/oauth2/v2.0/token"; a tenant "contoso" gives
        // ".../contoso/oauth2/v2.0/token".
        std::string tenant = s.tenant.empty() ? "common" : s.tenant;
        e.flow = OAuth2Flow::kDevice;
        e.deviceUrl = kMicrosoftHost + tenant + "/oauth2/v2.0/devicecode";
        e.tokenUrl = kMicrosoftHost + tenant + "/oauth2/v2.0/token";
        e.scope = kMicrosoftScope;
    } else if (s.provider == "google") {
        e.flow = OAuth2Flow::kAuthorizationCode;
        e.authUrl = kGoogleAuth;
        e.tokenUrl = kGoogleToken;
        e.scope = kGoogleScope;
        e.askOffline = true;
    } else {
        // The device URL decides: when both it and the authorization URL are set, the device flow
        // is used.
        e.flow = s.deviceUrl.empty() ? OAuth2Flow::kAuthorizationCode : OAuth2Flow::kDevice;
        e.deviceUrl = s.deviceUrl;
        e.authUrl = s.authUrl;
        e.tokenUrl = s.tokenUrl;
    }
    // This must follow the branches, or a preset would overwrite the configured scope. The last
    // branch sets no scope, so there an empty setting leaves it empty.
    if (!s.scope.empty()) e.scope = s.scope;
    return e;
}

}  // namespace rz
