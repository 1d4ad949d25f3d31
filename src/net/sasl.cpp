// sasl.cpp - SASL messages and the exchange that carries them (see
// sasl.h).
#include "net/sasl.h"

#include <cstdint>

#include "common/settings_file.h"

namespace rz {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kMaxReason = 200;

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Text fit for a status line: printable ASCII kept, anything else a blank,
// at most kMaxReason characters.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= kMaxReason) break;
        out += c >= 0x20 && c < 0x7f ? c : ' ';
    }
    return out;
}

// The string value of "name" in a flat JSON object ("" when absent); enough
// for an error report, whose values are plain strings.
std::string JsonString(const std::string& json, const std::string& name) {
    std::string quoted = "\"" + name + "\"";
    size_t at = json.find(quoted);
    if (at == std::string::npos) return "";
    at = json.find_first_not_of(" \t\r\n", at + quoted.size());
    if (at == std::string::npos || json[at] != ':') return "";
    at = json.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || json[at] != '"') return "";
    std::string value;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        value += json[i];
    }
    return value;
}

// A name in the GS2 header: ',' and '=' escaped (RFC 5801 section 4).
std::string Gs2Name(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ',') out += "=2C";
        else if (c == '=') out += "=3D";
        else out += c;
    }
    return out;
}

}  // namespace

std::string SaslBase64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

bool SaslBase64Decode(const std::string& text, std::string* bytes) {
    bytes->clear();
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        int s[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                s[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (s[k] = Sextet(c)) < 0) return false;
        }
        uint32_t v = static_cast<uint32_t>(s[0] << 18 | s[1] << 12 | s[2] << 6 | s[3]);
        *bytes += static_cast<char>(v >> 16);
        if (pad < 2) *bytes += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) *bytes += static_cast<char>(v & 0xff);
    }
    return true;
}

const char* SaslMechanismName(AuthSetting auth) {
    switch (auth) {
    case AuthSetting::kPlain: return "PLAIN";
    case AuthSetting::kXoauth2: return "XOAUTH2";
    case AuthSetting::kOauthbearer: return "OAUTHBEARER";
    default: return nullptr;
    }
}

std::string SaslPlainResponse(const std::string& user, const std::string& password) {
    return std::string(1, '\0') + user + '\0' + password;
}

std::string SaslXoauth2Response(const std::string& user, const std::string& token) {
    return "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
}

std::string SaslOauthbearerResponse(const std::string& user, const std::string& host, unsigned port,
                                    const std::string& token) {
    std::string out = "n,a=" + Gs2Name(user) + ",\x01";
    if (!host.empty()) out += "host=" + host + "\x01";
    if (port != 0) out += "port=" + std::to_string(port) + "\x01";
    return out + "auth=Bearer " + token + "\x01\x01";
}

std::string SaslErrorReason(const std::string& challenge) {
    std::string json;
    if (challenge.empty() || !SaslBase64Decode(challenge, &json)) return "";
    std::string status = JsonString(json, "status");
    if (status.empty()) return Printable(json);
    std::string reason = "status " + status;
    std::string scope = JsonString(json, "scope");
    if (!scope.empty()) reason += ", scope " + scope;
    return Printable(reason);
}

int RunSaslExchange(const SaslDialect& dialect, AuthSetting auth, const std::string& response, std::string* reason) {
    reason->clear();
    const char* name = SaslMechanismName(auth);
    if (name == nullptr) {
        *reason = "no SASL mechanism";
        return kSaslRefused;
    }
    std::string encoded = SaslBase64(response);
    std::string command = std::string("AUTH ") + name;
    // The initial response goes with the command when the line fits; else
    // it waits for the server's (empty) challenge.
    bool initial = command.size() + 1 + encoded.size() + 2 <= dialect.commandLimit;
    if (initial) command += " " + encoded;
    bool sent = dialect.send(command);
    WipeSecret(&command);
    SaslReply reply;
    if (!sent || !dialect.read(&reply)) {
        WipeSecret(&encoded);
        return kSaslLost;
    }
    if (!initial && reply.kind == SaslReply::kContinue) {
        sent = dialect.send(encoded);
        if (!sent || !dialect.read(&reply)) {
            WipeSecret(&encoded);
            return kSaslLost;
        }
    }
    WipeSecret(&encoded);
    std::string report;
    if (reply.kind == SaslReply::kContinue) {
        if (IsTokenAuth(auth)) {
            // The server's error report; it is acknowledged, and the
            // server then gives its failure.
            report = SaslErrorReason(reply.data);
            if (!dialect.send(auth == AuthSetting::kOauthbearer ? SaslBase64("\x01") : "") || !dialect.read(&reply))
                return kSaslLost;
        }
        if (reply.kind == SaslReply::kContinue) {
            // A challenge this client cannot answer: cancelled.
            if (!dialect.send("*") || !dialect.read(&reply)) return kSaslLost;
            if (reply.kind == SaslReply::kAccepted) reply.kind = SaslReply::kRefused;  // never taken for a login
        }
    }
    if (reply.kind == SaslReply::kAccepted) return kSaslAccepted;
    *reason = Printable(reply.line);
    if (!report.empty()) *reason += " (" + report + ")";
    return kSaslRefused;
}

}  // namespace rz
