// oauth2_command.cpp - "rivezode oauth2 login NAME" and "rivezode oauth2
// status NAME": the built-in OAuth2 login of an [account NAME] or
// [send NAME] section (oauth2_provider, over its server section's keys).
//
// login gets a grant from the provider and keeps it in the state folder as
// oauth2-account-NAME.token or oauth2-send-NAME.token (oauth2_grant.h):
//   - by the device authorization grant (RFC 8628; Microsoft, generic with
//     oauth2_device_url): the verification address and the user code are
//     printed, the token endpoint is polled at the interval the server
//     gives (5 seconds more after slow_down) until the user answers, says
//     no (access_denied) or the code runs out (expired_token);
//   - by the authorization code grant with PKCE S256 (RFC 7636; Google,
//     generic with oauth2_auth_url): the authorization address is printed,
//     its redirect comes to http://127.0.0.1:PORT/ (RFC 8252), where this
//     command listens; with --paste (a server without a browser) the user
//     opens the address elsewhere and pastes the address the browser was
//     sent to (which fails to load there) back here.
// status shows the grant's file, when the access token expires, the scopes
// and whether a refresh token is kept; never a token.
//
// Exit status: 0 done; 64 bad option; 66 (status) no grant yet; 69 the
// user said no, or the code or the wait ran out; 75 the token server could
// not be reached or failed; 73 the grant could not be written; 78 the
// settings file, or NAME's section, is not usable for this.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "common/login_settings.h"
#include "common/settings_file.h"
#include "exit_codes.h"
#include "net/http_client.h"
#include "net/oauth2_endpoint.h"
#include "net/oauth2_grant.h"
#include "net/oauth2_provider.h"
#include "platform/clock.h"
#include "platform/loopback_listener.h"
#include "platform/random_bytes.h"
#include "run_exit.h"
#include "run_settings.h"
#include "run_status.h"

namespace {

using cli::kExitUsage;
using cli::kExitNoInput;
constexpr int kRedirectWaitMs = 10 * 60 * 1000;  // how long login waits for the browser

struct OAuth2Options {
    std::string action;  // "login" or "status"
    std::string name;
    std::string config;
    std::string kind;    // "account", "send" or "" (whichever has NAME)
    bool paste = false;
};

enum OAuth2Option { kOptConfig, kOptAccount, kOptSend, kOptPaste };

int ParseOAuth2Options(int argc, char** argv, OAuth2Options* o) {
    static const std::vector<cli::OptionSpec> kTable = {
        {kOptConfig, "config", 'c', true, false},
        {kOptAccount, "account", 0, false, false},
        {kOptSend, "send", 0, false, false},
        {kOptPaste, "paste", 0, false, false},
    };
    cli::CommandLineRules rules;
    rules.who = "rivezode oauth2";
    rules.hint = " (rivezode oauth2 --help)";
    cli::CommandLine line;
    int parsed = cli::ParseCommandLine(argc, argv, kTable, rules, &line);
    if (parsed != cli::kCommandLineOk) return parsed;
    if (line.operands.size() != 2 || (line.operands[0] != "login" && line.operands[0] != "status")) {
        std::fprintf(stderr, "rivezode oauth2: wants 'login NAME' or 'status NAME' (rivezode oauth2 --help)\n");
        return cli::kCommandLineRefused;
    }
    o->action = line.operands[0];
    o->name = line.operands[1];
    for (const auto& given : line.options) {
        if (given.id == kOptConfig) o->config = given.value;
        if (given.id == kOptPaste) o->paste = true;
        if (given.id == kOptAccount || given.id == kOptSend) {
            std::string kind = given.id == kOptAccount ? "account" : "send";
            if (!o->kind.empty() && o->kind != kind) {
                std::fprintf(stderr, "rivezode oauth2: --account and --send exclude each other\n");
                return cli::kCommandLineRefused;
            }
            o->kind = kind;
        }
    }
    if (o->paste && o->action != "login") {
        std::fprintf(stderr, "rivezode oauth2: --paste belongs to login\n");
        return cli::kCommandLineRefused;
    }
    return cli::kCommandLineOk;
}

// The section NAME of the wanted kind, its login over its server's.
struct Target {
    std::string kind;   // "account" or "send"
    std::string label;  // "[account NAME]"
    rz::LoginSettings login;
    std::string grantFile;
};

rz::LoginSettings ServerLogin(const rz::SettingsFile& s, const std::string& server) {
    const rz::ServerSettings* section = s.FindServer(server.c_str());
    return section != nullptr ? section->login : rz::LoginSettings{};
}

bool FindTarget(const rz::SettingsFile& s, const OAuth2Options& o, Target* t) {
    const rz::AccountSettings* a = o.kind != "send" ? s.FindAccount(o.name) : nullptr;
    const rz::SenderSettings* d = o.kind != "account" ? s.FindSender(o.name) : nullptr;
    rz::LoginSettings accountLogin, sendLogin;
    if (a != nullptr) accountLogin = rz::Overlay(a->login, ServerLogin(s, a->server));
    if (d != nullptr) sendLogin = rz::Overlay(d->login, ServerLogin(s, d->server));
    bool accountOurs = a != nullptr && !accountLogin.oauth2.provider.empty();
    bool sendOurs = d != nullptr && !sendLogin.oauth2.provider.empty();
    if (accountOurs && sendOurs) {
        std::fprintf(stderr,
                     "rivezode oauth2: both [account %s] and [send %s] log in with OAuth2; "
                     "choose one with --account or --send\n",
                     o.name.c_str(), o.name.c_str());
        return false;
    }
    if (!accountOurs && !sendOurs) {
        if (a == nullptr && d == nullptr)
            std::fprintf(stderr, "rivezode oauth2: %s has no %s %s\n", s.path().c_str(),
                         o.kind.empty() ? "[account NAME] or [send NAME] named" : ("[" + o.kind + "]").c_str(),
                         o.name.c_str());
        else
            std::fprintf(stderr, "rivezode oauth2: the section of %s names no oauth2_provider (nor does its server's)\n",
                         o.name.c_str());
        return false;
    }
    t->kind = accountOurs ? "account" : "send";
    t->label = "[" + t->kind + " " + o.name + "]";
    t->login = accountOurs ? accountLogin : sendLogin;
    if (std::string problem = rz::LoginProblem(t->login); !problem.empty()) {
        std::fprintf(stderr, "rivezode oauth2: %s: %s\n", t->label.c_str(), problem.c_str());
        return false;
    }
    t->grantFile = rz::OAuth2GrantPath(cli::StateFolder(s), t->kind, o.name);
    return true;
}

// "2027-01-03 21:30:00 UTC" of calendar seconds (days to a civil date).
std::string UtcText(time_t t) {
    long long s = static_cast<long long>(t), days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    long long rest = s - days * 86400;
    long long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", y, m, d, rest / 3600,
                  rest / 60 % 60, rest % 60);
    return text;
}

int ExitOfToken(int code) {
    if (code == rz::kTokenDenied || code == rz::kTokenExpired || code == rz::kTokenRevoked) return cli::kExitUnavailable;
    return cli::kExitTemporary;
}

int SaveGrant(const Target& t, const rz::OAuth2Grant& grant) {
    std::string why;
    if (rz::WriteOAuth2Grant(t.grantFile, grant, &why) != rz::kGrantOk) {
        std::fprintf(stderr, "rivezode oauth2: %s\n", why.c_str());
        return cli::kExitCannotCreate;
    }
    std::printf("Signed in: %s keeps the grant (scopes: %s); \"rivezode run\" refreshes its token.\n",
                t.grantFile.c_str(), grant.scope.c_str());
    return 0;
}

int DeviceLogin(const Target& t, const rz::OAuth2Endpoints& e) {
    rz::DeviceAuthorization device;
    std::string why;
    int got = rz::RequestDeviceAuthorization(e, &device, &why);
    if (got != rz::kTokenOk) {
        std::fprintf(stderr, "rivezode oauth2: %s: %s\n", t.label.c_str(), why.c_str());
        return ExitOfToken(got);
    }
    std::printf("To sign in, open %s and enter the code %s\n", device.verificationUri.c_str(),
                device.userCode.c_str());
    if (!device.verificationUriComplete.empty())
        std::printf("(or open %s)\n", device.verificationUriComplete.c_str());
    std::printf("Waiting for the sign-in (up to %d minutes)...\n", (device.expiresIn + 59) / 60);
    std::fflush(stdout);
    int interval = device.interval;
    time_t deadline = plat::Now() + device.expiresIn;
    rz::OAuth2Grant grant;
    for (;;) {
        plat::SleepMs(static_cast<unsigned>(interval) * 1000);
        got = rz::PollDeviceToken(e, device.deviceCode, plat::Now(), &grant, &why);
        if (got == rz::kTokenOk) break;
        if (got == rz::kTokenPending && plat::Now() < deadline) continue;
        if (got == rz::kTokenSlowDown && plat::Now() < deadline) {
            interval += 5;  // RFC 8628 section 3.5
            continue;
        }
        if (got == rz::kTokenPending || got == rz::kTokenSlowDown) {
            got = rz::kTokenExpired;
            why = "the code ran out before the sign-in";
        }
        std::fprintf(stderr, "rivezode oauth2: %s: %s%s\n", t.label.c_str(),
                     got == rz::kTokenDenied ? "the sign-in was refused: " : "", why.c_str());
        return ExitOfToken(got);
    }
    int saved = SaveGrant(t, grant);
    rz::WipeGrant(&grant);
    return saved;
}

// The value of field in the query of a redirected address
// ("http://127.0.0.1:PORT/?code=X&state=Y", or its request line
// "GET /?code=X&state=Y HTTP/1.1").
std::string QueryValue(const std::string& address, const std::string& field) {
    size_t q = address.find('?');
    if (q == std::string::npos) return "";
    std::string query = address.substr(q + 1);
    query = query.substr(0, query.find_first_of(" #"));
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(at, end - at);
        size_t eq = pair.find('=');
        std::string value;
        if (eq != std::string::npos && pair.substr(0, eq) == field && rz::FormDecode(pair.substr(eq + 1), &value))
            return value;
        at = end + 1;
    }
    return "";
}

std::string RandomText(size_t bytes) {
    std::string raw;
    if (!plat::RandomBytes(bytes, &raw)) return "";
    return rz::Base64Url(raw);
}

int CodeLogin(const Target& t, const rz::OAuth2Endpoints& e, bool paste) {
    if (e.authUrl.empty()) {
        std::fprintf(stderr, "rivezode oauth2: %s: no authorization endpoint (oauth2_auth_url)\n", t.label.c_str());
        return cli::kExitConfig;
    }
    // The verifier: 32 random bytes, 43 characters (RFC 7636 section 4.1).
    std::string verifier = RandomText(32), state = RandomText(16);
    if (verifier.empty() || state.empty()) {
        std::fprintf(stderr, "rivezode oauth2: the system gives no random bytes\n");
        return cli::kExitOsError;
    }
    plat::LoopbackListener listener;
    if (listener.Open(0) != plat::kListenOk) {
        std::perror("rivezode oauth2: no listener on 127.0.0.1");
        return cli::kExitOsError;
    }
    std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    std::string address = rz::AuthorizationAddress(e, redirect, state, verifier);
    std::string answer;  // the redirected address, or its request line
    if (paste) {
        listener.Close();
        std::printf("Open this address in a browser and sign in:\n\n  %s\n\n"
                    "The browser is then sent to %s..., which it cannot load there.\n"
                    "Paste that whole address here:\n",
                    address.c_str(), redirect.c_str());
        std::fflush(stdout);
        if (!std::getline(std::cin, answer)) answer.clear();
    } else {
        std::printf("Open this address in a browser on this machine and sign in:\n\n  %s\n\n"
                    "Waiting for the browser at %s ...\n",
                    address.c_str(), redirect.c_str());
        std::fflush(stdout);
        static const char kPage[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "rivezode: the sign-in reached this machine; you may close this page.\r\n";
        int64_t waited = 0;
        for (;;) {
            int64_t start = plat::Now();
            int r = listener.WaitRequest(static_cast<int>(kRedirectWaitMs - waited), kPage, &answer);
            if (r != plat::kListenOk) {
                std::fprintf(stderr, "rivezode oauth2: %s: no redirect came from the browser\n", t.label.c_str());
                return cli::kExitUnavailable;
            }
            // A browser also asks for /favicon.ico and the like.
            if (!QueryValue(answer, "code").empty() || !QueryValue(answer, "error").empty()) break;
            waited += (plat::Now() - start) * 1000;
        }
    }
    std::string error = QueryValue(answer, "error");
    if (!error.empty()) {
        std::fprintf(stderr, "rivezode oauth2: %s: the sign-in was refused: %s\n", t.label.c_str(), error.c_str());
        return cli::kExitUnavailable;
    }
    std::string code = QueryValue(answer, "code");
    if (code.empty() || QueryValue(answer, "state") != state) {
        std::fprintf(stderr, "rivezode oauth2: %s: that address carries no code of this sign-in\n", t.label.c_str());
        return cli::kExitUnavailable;
    }
    rz::OAuth2Grant grant;
    std::string why;
    int got = rz::ExchangeAuthorizationCode(e, code, verifier, redirect, plat::Now(), &grant, &why);
    rz::WipeSecret(&code);
    if (got != rz::kTokenOk) {
        std::fprintf(stderr, "rivezode oauth2: %s: %s\n", t.label.c_str(), why.c_str());
        return ExitOfToken(got);
    }
    if (grant.refreshToken.empty())
        std::fprintf(stderr, "rivezode oauth2: %s: the provider gave no refresh token; the grant lasts until its "
                             "access token expires\n",
                     t.label.c_str());
    int saved = SaveGrant(t, grant);
    rz::WipeGrant(&grant);
    return saved;
}

int Status(const Target& t) {
    rz::OAuth2Grant grant;
    std::string why;
    int read = rz::ReadOAuth2Grant(t.grantFile, &grant, &why);
    if (read == rz::kGrantMissing) {
        std::printf("%s: no grant yet; run \"rivezode oauth2 login %s --%s\"\n", t.label.c_str(),
                    t.label.substr(t.kind.size() + 2, t.label.size() - t.kind.size() - 3).c_str(), t.kind.c_str());
        return kExitNoInput;
    }
    if (read != rz::kGrantOk) {
        std::fprintf(stderr, "rivezode oauth2: %s\n", why.c_str());
        return kExitNoInput;
    }
    time_t now = plat::Now();
    std::printf("%s: provider %s, grant %s\n", t.label.c_str(), t.login.oauth2.provider.c_str(),
                t.grantFile.c_str());
    if (grant.accessToken.empty() || grant.expires == 0)
        std::printf("  access token: none (the next run fetches one)\n");
    else
        std::printf("  access token: %s %s\n", grant.expires > now ? "expires" : "expired", UtcText(grant.expires).c_str());
    std::printf("  scopes: %s\n", grant.scope.empty() ? "(not given)" : grant.scope.c_str());
    std::printf("  refresh token: %s\n", grant.refreshToken.empty() ? "none (log in again when the token expires)"
                                                                     : "kept");
    rz::WipeGrant(&grant);
    return 0;
}

void HelpOAuth2() {
    std::printf(
        "usage: rivezode oauth2 login NAME [--account | --send] [--paste] [--config FILE]\n"
        "       rivezode oauth2 status NAME [--account | --send] [--config FILE]\n"
        "\n"
        "The built-in OAuth2 login of the [account NAME] or [send NAME] section\n"
        "(oauth2_provider = microsoft, google or generic, over its server section's\n"
        "keys); --account or --send chooses where both sections log in so.\n"
        "\n"
        "login asks the provider for a grant and keeps it in the state folder\n"
        "($STATE_DIRECTORY, else state_folder, else the settings file's folder) as\n"
        "oauth2-account-NAME.token or oauth2-send-NAME.token, readable by its owner\n"
        "only; \"rivezode run\" then refreshes the access token by itself.\n"
        "  microsoft, generic with oauth2_device_url: prints an address and a code\n"
        "    to enter there (on any device) and waits for the sign-in.\n"
        "  google, generic with oauth2_auth_url: prints an address to open in a\n"
        "    browser; its redirect comes back to 127.0.0.1 on this machine.\n"
        "    --paste: for a machine without a browser: open the address elsewhere,\n"
        "    then paste here the address the browser was sent to.\n"
        "status shows when the access token expires and the scopes granted,\n"
        "never a token.\n"
        "\n"
        "options:\n"
        "  -c, --config FILE  the settings file (else $RIVEZODE_CONF, else\n"
        "                     /etc/rivezode/rivezode.conf)\n"
        "  --account          the [account NAME] section\n"
        "  --send             the [send NAME] section\n"
        "  --paste            (login) take the redirected address pasted here\n"
        "  -h, --help         this text\n"
        "\n"
        "Exit status: 0 done; 64 bad option; 66 no grant yet (status); 69 the\n"
        "sign-in was refused or ran out; 73 the grant could not be written; 75 the\n"
        "token server could not be reached; 78 the settings cannot be used.\n");
}

int RunOAuth2(int argc, char** argv) {
    OAuth2Options o;
    if (int parsed = ParseOAuth2Options(argc, argv, &o); parsed != cli::kCommandLineOk) {
        if (parsed == cli::kCommandLineRefused) return kExitUsage;
        HelpOAuth2();
        return 0;
    }
    rz::SettingsFile settings;
    if (!cli::LoadRunSettings(cli::RunSettingsPath(o.config), "oauth2", &settings)) return cli::kExitConfig;
    Target t;
    if (!FindTarget(settings, o, &t)) return cli::kExitConfig;
    if (o.action == "status") return Status(t);
    rz::OAuth2Endpoints e = rz::EndpointsOf(t.login.oauth2);
    if (e.flow == rz::OAuth2Flow::kDevice) {
        if (o.paste) std::fprintf(stderr, "rivezode oauth2: %s signs in with a code; --paste is not needed\n",
                                  t.label.c_str());
        return DeviceLogin(t, e);
    }
    return CodeLogin(t, e, o.paste);
}

}  // namespace

RZ_CLI_COMMAND(kOAuth2Command, "oauth2", "log in to an OAuth2 provider, show a grant", RunOAuth2, HelpOAuth2);
