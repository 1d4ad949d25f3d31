// pop3_auth.cpp - AUTH (RFC 5034) for the POP3 client (see pop3_auth.h).
#include "pop3/pop3_auth.h"

#include <cstdlib>
#include <cstring>

#include "common/cp1250.h"
#include "common/settings_file.h"
#include "common/text.h"
#include "net/sasl.h"

namespace rz {

namespace {

constexpr int kCapaLineSize = 512;
constexpr int kAuthReplySize = 4096;  // a challenge may be longer than a command reply
constexpr size_t kPop3AuthLimit = 255;  // octets of the AUTH line with CR LF (RFC 5034 section 4)

bool Send(Connection* c, const std::string& line) {
    return SendLine(c, line.c_str(), static_cast<int>(line.size())) == 1;
}

}  // namespace

// The listing is read to its final "." even after the SASL line was found, so that the next
// command does not take a leftover line for its reply. On -1 names may already hold some entries.
int Pop3SaslMechanisms(Connection* c, std::vector<std::string>* names) {
    names->clear();
    char line[kCapaLineSize];
    if (!Send(c, "CAPA") || ReadLine(c, line, sizeof line) != 1) return -1;
    if (CompareNoCaseN(line, "+OK", 3) != 0) return 1;
    for (;;) {
        if (ReadLine(c, line, sizeof line) != 1) return -1;
        if (line[0] == '.' && line[1] == 0) return 0;
        // The name must end after four letters, so a longer word that merely begins with SASL is
        // passed over.
        if (CompareNoCaseN(line, "SASL", 4) != 0 || (line[4] != ' ' && line[4] != 0)) continue;
        // "SASL PLAIN XOAUTH2" gives PLAIN and XOAUTH2; blanks at the end give an empty name,
        // which is dropped.
        for (const char* p = line + 4; *p != 0;) {
            while (*p == ' ') ++p;
            const char* end = p;
            while (*end != 0 && *end != ' ') ++end;
            std::string name(p, static_cast<size_t>(end - p));
            // Upper case lets Pop3SaslLogin compare the names with a plain ==.
            for (char& ch : name)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            if (!name.empty()) names->push_back(name);
            p = end;
        }
    }
}

int Pop3SaslLogin(Connection* c, const ServerTarget& target, const char* server, const char* user,
                  const char* secret) {
    AuthSetting auth = target.login.auth;
    const char* mechanism = SaslMechanismName(auth);
    // Checked before anything is sent; the secret is not touched until this test and the CAPA test
    // have passed.
    if (c->tls == nullptr && !target.allowPlainAuth) {
        ReportConnStatus(c, CZ("Přihlášení %s k '%s' bez TLS není povoleno."), mechanism, server);
        return kSessionNoMechanism;
    }
    std::vector<std::string> names;
    int capa = Pop3SaslMechanisms(c, &names);
    // A refused CAPA (1) is not an error here: names stays empty, so the mechanism counts as not
    // offered.
    if (capa < 0) return kSessionLost;
    bool offered = false;
    for (const auto& n : names) offered = offered || n == mechanism;
    if (!offered) {
        ReportConnStatus(c, CZ("POP3 server '%s' nenabízí přihlášení %s."), server, mechanism);
        return kSessionNoMechanism;
    }

    SaslDialect dialect;
    dialect.commandLimit = kPop3AuthLimit;
    dialect.send = [c](const std::string& line) { return Send(c, line); };
    dialect.read = [c](SaslReply* reply) {
        char line[kAuthReplySize];
        if (ReadLine(c, line, sizeof line) != 1) return false;
        reply->line = line;
        // "+ " or a lone "+" asks for more data. "+OK" has an O in second place, so it goes to the
        // other branch, where whatever is not "+OK" counts as a refusal.
        if (line[0] == '+' && (line[1] == ' ' || line[1] == 0)) {
            reply->kind = SaslReply::kContinue;
            reply->data = line[1] == ' ' ? line + 2 : "";
        } else {
            reply->kind = CompareNoCaseN(line, "+OK", 3) == 0 ? SaslReply::kAccepted : SaslReply::kRefused;
            reply->data.clear();
        }
        return true;
    };
    std::string response;
    // The last branch takes every other setting as OAUTHBEARER. APOP does not get here from
    // Pop3Open, which handles it by itself.
    if (auth == AuthSetting::kPlain) response = SaslPlainResponse(user, secret);
    else if (auth == AuthSetting::kXoauth2) response = SaslXoauth2Response(user, secret);
    else response = SaslOauthbearerResponse(user, target.host, TargetPort(target), secret);
    std::string reason;
    int result = RunSaslExchange(dialect, auth, response, &reason);
    // Wiped before the result is looked at, so that lost, refused and accepted logins all leave no
    // secret in this string.
    WipeSecret(&response);
    if (result == kSaslLost) return kSessionLost;
    if (result == kSaslRefused) {
        ReportConnStatus(c, CZ("Přihlášení %s odmítnuto: %s"), mechanism, reason.c_str());
        return kSessionLoginRefused;
    }
    return kSessionOk;
}

}  // namespace rz
