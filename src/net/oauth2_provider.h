// oauth2_provider.h - where a section's built-in OAuth2 login goes: the
// endpoints, scopes and grant of its provider.
//
//   microsoft  Microsoft's identity platform: the device authorization
//              grant (RFC 8628) at
//              https://login.microsoftonline.com/TENANT/oauth2/v2.0/devicecode
//              and .../token (TENANT = oauth2_tenant, else "common"); scopes
//              POP.AccessAsUser.All and SMTP.Send of https://outlook.office.com/
//              and offline_access (for a refresh token).
//   google     Google: its device grant does not give the mail scope, so the
//              authorization code grant with PKCE (RFC 7636) and a loopback
//              redirect (RFC 8252) at https://accounts.google.com/o/oauth2/v2/auth,
//              tokens from https://oauth2.googleapis.com/token, scope
//              https://mail.google.com/.
//   generic    oauth2_token_url with oauth2_device_url (device grant) or
//              oauth2_auth_url (authorization code grant with PKCE), and
//              oauth2_scope.
// oauth2_scope replaces a preset's scopes; oauth2_ca_file names the
// authority of the servers.
#pragma once

#include <string>

#include "common/login_settings.h"

namespace rz {

enum class OAuth2Flow { kDevice, kAuthorizationCode };

struct OAuth2Endpoints {
    OAuth2Flow flow = OAuth2Flow::kDevice;
    std::string deviceUrl;         // the device authorization endpoint (kDevice)
    std::string authUrl;           // the authorization endpoint (kAuthorizationCode)
    std::string tokenUrl;
    std::string scope;             // blank-separated
    std::string clientId;
    std::string clientSecretFile;  // "" = a public client
    std::string caFile;
    bool askOffline = false;       // the authorization asks for a refresh token (access_type=offline)
};

OAuth2Endpoints EndpointsOf(const OAuth2Settings& settings);

}  // namespace rz
