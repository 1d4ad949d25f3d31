// smtp_auth.cpp - AUTH (RFC 4954) by SASL for the SMTP client (see
// smtp_auth.h).
#include "outgoing/smtp_auth.h"

#include <cstdlib>
#include <cstring>

#include "common/settings_file.h"
#include "net/sasl.h"
#include "outgoing/smtp_client.h"

namespace rz {

namespace {

constexpr size_t kSmtpLineLimit = 512;  // octets of a command line with CR LF (RFC 5321 4.5.3.1.4)

}  // namespace

// Adapts SMTP to RunSaslExchange, which drives the dialogue through the two callbacks below; both
// capture c, so it must outlive the exchange.
int SmtpSaslLogin(Connection* c, const ServerTarget& target, AuthSetting auth, const std::string& user,
                  const std::string& secret, std::string* reason) {
    SaslDialect dialect;
    dialect.commandLimit = kSmtpLineLimit;
    dialect.send = [c](const std::string& line) {
        return SendLine(c, line.c_str(), static_cast<int>(line.size())) == 1;
    };
    // False means only that no reply could be read; a refusal by the server returns true with
    // kRefused.
    dialect.read = [c](SaslReply* reply) {
        SmtpReply r;
        if (!SmtpReadReply(c, &r)) return false;
        reply->line = r.first;
        reply->data.clear();
        if (r.Code() == 334) {
            reply->kind = SaslReply::kContinue;
            // Skips the code and its separator: "334 abcd" yields "abcd", while a bare "334"
            // leaves data empty.
            if (std::strlen(r.first) > 4) reply->data = r.first + 4;
        } else {
            reply->kind = r.Code() == 235 ? SaslReply::kAccepted : SaslReply::kRefused;
        }
        return true;
    };
    std::string response;
    // Authenticate passes only PLAIN, XOAUTH2 or OAUTHBEARER, so the last branch means
    // OAUTHBEARER.
    if (auth == AuthSetting::kPlain) response = SaslPlainResponse(user, secret);
    else if (auth == AuthSetting::kXoauth2) response = SaslXoauth2Response(user, secret);
    else response = SaslOauthbearerResponse(user, target.host, TargetPort(target), secret);
    int result = RunSaslExchange(dialect, auth, response, reason);
    // The response was built from the secret, so it is wiped whatever the result; the caller wipes
    // its own password.
    WipeSecret(&response);
    return result;
}

}  // namespace rz
