// server_probe.cpp - the sessions of "rivezode config check --connect".
#include "server_probe.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "entry_options.h"
#include "host_window.h"
#include "login_secret.h"
#include "net/connection.h"
#include "net/connection_guard.h"
#include "net/server_session.h"
#include "net/server_target.h"
#include "outgoing/smtp_client.h"
#include "pop3/pop3_client.h"
#include "rivezode.h"
#include "run_exit.h"

namespace {

constexpr int kLineSize = 1024;

// The SOCKS server of one item ("host[:port]"), or direct connections.
bool UseSocks(const std::string& socks) {
    // Direct connections are set explicitly as well, so each probe states its own choice before it
    // connects.
    if (socks.empty()) {
        InitSocksUse(nullptr, 0, 0);
        return true;
    }
    size_t colon = socks.rfind(':');
    // Without a colon, rfind gives npos, the whole text is the host and the port is passed as 0.
    // "proxy:1080" gives host "proxy" and port 1080.
    std::string host = socks.substr(0, colon);
    uint32_t port = colon == std::string::npos ? 0 : static_cast<uint32_t>(std::atoi(socks.c_str() + colon + 1));
    return InitSocksUse(host.c_str(), port, 0) == 1;
}

bool Send(rz::Connection* c, const char* text) { return rz::SendLine(c, text, static_cast<int>(std::strlen(text))) != 0; }

bool Read(rz::Connection* c, std::string* line) {
    char buffer[kLineSize];
    // Any result other than 1 counts as a lost connection for the callers, and line keeps its old
    // content then.
    if (rz::ReadLine(c, buffer, sizeof buffer) != 1) return false;
    *line = buffer;
    return true;
}

// The word must be given in capitals, since only the text is raised. It has to end where the
// keyword ends: "size 1000" matches SIZE, "SIZEX" does not. The equals sign admits the older form
// "AUTH=LOGIN" that some mail servers send.
bool StartsNoCase(const std::string& text, const char* word) {
    size_t n = std::strlen(word);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return text.size() == n || text[n] == ' ' || text[n] == '\t' || text[n] == '=';
}

std::string Upper(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// The words after the keyword of a capability line ("SASL PLAIN XOAUTH2").
std::string Arguments(const std::string& line) {
    // "SASL plain xoauth2" gives "PLAIN XOAUTH2" and "AUTH=LOGIN PLAIN" gives "LOGIN PLAIN"; a
    // keyword alone gives an empty text. Capitals make the lists from before and after TLS
    // comparable in PrintOffer.
    size_t space = line.find_first_of(" =");
    if (space == std::string::npos) return "";
    size_t start = line.find_first_not_of(" =", space);
    return start == std::string::npos ? "" : Upper(line.substr(start));
}

struct Offer {
    bool tls = false;       // STLS / STARTTLS
    std::string mechanisms; // SASL / AUTH (space-separated, "" = none)
    bool pipelining = false;
    bool top = false, uidl = false;      // POP3
    bool size = false, eightBit = false; // SMTP
    std::string sizeLimit;
    bool listed = false;    // CAPA was answered, or EHLO accepted
};

// CAPA (RFC 2449): one capability a line up to ".".
bool Pop3Capa(rz::Connection* c, Offer* o) {
    *o = Offer{};
    std::string line;
    // False means only that the connection failed. A server that refuses the command gives true
    // with listed still false, so the session goes on.
    if (!Send(c, "CAPA") || !Read(c, &line)) return false;
    if (!StartsNoCase(line, "+OK")) return true;  // an older server lists nothing
    o->listed = true;
    for (;;) {
        if (!Read(c, &line)) return false;
        if (line == ".") return true;
        if (StartsNoCase(line, "STLS")) o->tls = true;
        else if (StartsNoCase(line, "SASL")) o->mechanisms = Arguments(line);
        else if (StartsNoCase(line, "PIPELINING")) o->pipelining = true;
        else if (StartsNoCase(line, "TOP")) o->top = true;
        else if (StartsNoCase(line, "UIDL")) o->uidl = true;
    }
}

// EHLO (RFC 5321 4.1.1.1): "250-KEYWORD ..." lines up to "250 ...".
bool SmtpEhlo(rz::Connection* c, Offer* o) {
    *o = Offer{};
    std::string command = std::string("EHLO ") + rz::LocalHostName(), line;
    if (!Send(c, command.c_str())) return false;
    // The first line of an accepted EHLO reply holds the server's name and greeting, not a
    // capability. Without the flag, a host called "size" would be read as one.
    for (bool first = true;; first = false) {
        if (!Read(c, &line)) return false;
        if (line.size() < 3 || line.compare(0, 3, "250") != 0) {
            // A refusal can have several lines too. They are read to the last one, because a line
            // left over would be taken for the answer to the next command.
            if (line.size() >= 4 && line[3] == '-') continue;
            return true;  // refused: a server without ESMTP offers nothing
        }
        o->listed = true;
        // Skips the code and its separator: "250-SIZE 35882577" leaves "SIZE 35882577", which sets
        // size and the limit "35882577". A bare "250" leaves an empty keyword that matches
        // nothing.
        std::string keyword = line.size() > 4 ? line.substr(4) : "";
        if (!first) {
            if (StartsNoCase(keyword, "STARTTLS")) o->tls = true;
            else if (StartsNoCase(keyword, "AUTH")) o->mechanisms = Arguments(keyword);
            else if (StartsNoCase(keyword, "PIPELINING")) o->pipelining = true;
            else if (StartsNoCase(keyword, "SIZE")) o->size = true, o->sizeLimit = Arguments(keyword);
            else if (StartsNoCase(keyword, "8BITMIME")) o->eightBit = true;
        }
        // A hyphen after the code announces further lines; a space, or nothing, marks the last
        // one.
        if (line.size() < 4 || line[3] != '-') return true;
    }
}

const char* YesNo(bool v) { return v ? "yes" : "no"; }

void PrintOffer(bool smtp, const Offer& before, const Offer& after, bool upgraded) {
    if (!before.listed && !after.listed) {
        std::printf("  the server lists no capabilities (%s refused)\n", smtp ? "EHLO" : "CAPA");
        return;
    }
    const Offer& now = upgraded ? after : before;
    // Taken from the list before TLS in each case, as a server no longer offers the upgrade once
    // TLS is running. The other lines describe the state in which a login would happen.
    std::printf("  %s: %s\n", smtp ? "STARTTLS" : "STLS", YesNo(before.tls));
    std::printf("  %s mechanisms%s: %s\n", smtp ? "AUTH" : "SASL", upgraded ? " (inside TLS)" : "",
                now.mechanisms.empty() ? "none" : now.mechanisms.c_str());
    // Printed only when the upgrade changed the list, for instance when a server offers PLAIN only
    // inside TLS.
    if (upgraded && before.mechanisms != after.mechanisms)
        std::printf("  %s mechanisms without TLS: %s\n", smtp ? "AUTH" : "SASL",
                    before.mechanisms.empty() ? "none" : before.mechanisms.c_str());
    std::printf("  PIPELINING: %s\n", YesNo(now.pipelining));
    if (smtp) {
        // By the SIZE extension a limit of 0 means that no fixed maximum applies, so it is shown
        // like a missing one. The joined text is a temporary that lives until printf has returned.
        std::printf("  SIZE: %s\n", !now.size ? "no" : now.sizeLimit.empty() || now.sizeLimit == "0"
                                                         ? "yes (no limit given)"
                                                         : (now.sizeLimit + " bytes").c_str());
        std::printf("  8BITMIME: %s\n", YesNo(now.eightBit));
    } else {
        std::printf("  TOP: %s\n  UIDL: %s\n", YesNo(now.top), YesNo(now.uidl));
    }
}

// The first session: greeting, the capabilities, STLS or STARTTLS and the
// capabilities again, QUIT.  A session code on failure (the recorder keeps
// why).
int Capabilities(const std::string& server, bool smtp, cli::StatusRecorder* recorder) {
    rz::ConnHandle handle = 0;
    // Handed to OpenServerSession, which gets its verdict on the server's first words from here.
    auto greeting = [&](rz::Connection* c) -> int {
        std::string line;
        for (;;) {
            if (!Read(c, &line)) return rz::kOpenLost;
            // An SMTP greeting may be spread over lines such as "220-..."; the last one decides.
            if (smtp && line.size() >= 4 && line[3] == '-') continue;
            break;
        }
        // Cut to three characters so that the keyword test sees "+OK" and then the end of the
        // text. A greeting like "+OK<id>" would otherwise fail, since "<" is not one of the
        // separators.
        bool ok = smtp ? line.compare(0, 3, "220") == 0 : StartsNoCase(line.substr(0, 3), "+OK");
        if (ok) return rz::kOpenOk;
        // Gives the server's line to the status window, so that Failed can show the reason. It is
        // passed as an argument and not as the format, because it may contain percent signs.
        rz::ReportConnStatus(c, "%s", line.c_str());
        if (smtp) Send(c, "QUIT");
        return rz::kOpenNotReady;
    };
    rz::ConnectionGuard session;
    rz::ServerTarget target;
    int opened = rz::OpenServerSession(&handle, server.c_str(), smtp ? rz::ServerProtocol::kSmtp : rz::ServerProtocol::kPop3,
                                       rz::SessionHost{recorder->window(), nullptr, cli::kStatusMessage}, greeting,
                                       &session, &target);
    if (opened != rz::kOpenOk) return opened;
    rz::Connection* c = session.connection();
    Offer before, after;
    if (!(smtp ? SmtpEhlo(c, &before) : Pop3Capa(c, &before))) return rz::kOpenLost;
    bool upgraded = false;
    // The command is sent whenever the configuration asks for the upgrade, even if the server did
    // not list it; its own answer decides.
    if (target.tls == rz::TlsMode::kStarttls) {
        std::string reply;
        if (!Send(c, smtp ? "STARTTLS" : "STLS") || !Read(c, &reply)) return rz::kOpenLost;
        bool ok = smtp ? reply.compare(0, 3, "220") == 0 : StartsNoCase(reply.substr(0, 3), "+OK");
        if (!ok) {
            // This path returns before the common output below, so the offer is printed here.
            // There is no second list, hence the first one is passed twice with upgraded false.
            PrintOffer(smtp, before, before, false);
            std::printf("  %s refused: %s\n", smtp ? "STARTTLS" : "STLS", reply.c_str());
            Send(c, "QUIT");
            return rz::kOpenNotReady;
        }
        if (int tls = rz::StartSessionTls(c, target); tls != rz::kOpenOk) return tls;
        // What was read in plain text no longer counts once TLS runs, and servers often offer
        // other mechanisms then, so the question is asked again.
        if (!(smtp ? SmtpEhlo(c, &after) : Pop3Capa(c, &after))) return rz::kOpenLost;
        upgraded = true;
    }
    std::printf("  connected to %s%s\n", target.address.c_str(),
                target.tls == rz::TlsMode::kTls        ? " (TLS)"
                : target.tls == rz::TlsMode::kStarttls ? (smtp ? " (STARTTLS)" : " (STLS)")
                                                       : "");
    PrintOffer(smtp, before, after, upgraded);
    std::string reply;
    // All results are known by now, so a connection lost while saying goodbye does not turn the
    // probe into a failure.
    if (Send(c, "QUIT")) Read(c, &reply);
    return rz::kOpenOk;
}

// The line for a failed step and the item's exit status.
int Failed(const std::string& label, const char* step, int code, bool smtp, const cli::StatusRecorder& recorder) {
    // Session codes are offsets from this base. The sum is the library's result code, from which
    // both the printed cause and the exit status are taken, so the two agree.
    int result = RIVEZODE_SESSION_BASE + code;
    // The library's own text beside the cause, as "rivezode run" prints it:
    // on a refused login it holds the server's reason.
    std::string why = cli::SystemText(recorder);
    cli::PrintStatusLine(cli::kPriorityError, label + ": " + step + ": " + cli::FailureCause(result, smtp, recorder) +
                                                  (why.empty() ? "" : "; system: \"" + why + "\""));
    return cli::RunExitStatus(result, smtp);
}

}  // namespace

namespace cli {

// Runs two sessions: the first only asks for the capabilities, the second logs in. A wrong
// password therefore still leaves the server's offer on the screen. Returns 0 or the exit status
// of the step that failed, after printing why.
int ProbeAccount(const rz::AccountSettings& a, StatusRecorder* recorder) {
    std::string label = "account " + a.name;
    std::printf("%s: POP3 server %s\n", label.c_str(), a.server.c_str());
    if (!UseSocks(a.socks)) {
        PrintStatusLine(kPriorityError, label + ": the SOCKS server '" + a.socks + "' is not usable");
        return kExitNoSocks;
    }
    // The sessions' call, which holds the server sections as the entry
    // points' calls do.
    rz::CallContext call;
    rz::LoadServerSettings(a.systemFolder.c_str());
    // Cleared before each session, so that the text shown with a failure comes from that step and
    // not from an earlier one.
    recorder->Reset();
    if (int code = Capabilities(a.server, false, recorder); code != rz::kOpenOk)
        return Failed(label, "connect", code, false, *recorder);
    std::string password, why;
    int noSecret = kExitNoPassword;
    if (!ReadAccountSecret(a, &password, &why, &noSecret)) {
        PrintStatusLine(kPriorityError, label + ": login: " + why);
        return noSecret;
    }
    recorder->Reset();
    rz::ConnHandle handle = 0;
    int code = rz::Pop3Open(&handle, a.server.c_str(), a.pop3User.c_str(), password.c_str(), a.apop ? 1 : 0,
                            recorder->window(), nullptr, kStatusMessage);
    // Wiped before the code is looked at, so none of the returns below leaves the password in
    // memory. The second attempt does the same.
    rz::WipeSecret(&password);
    ForgetItemLogin();
    // As "rivezode run" does: a refused access token is refreshed now and
    // the login tried once more.
    if (code == rz::kSessionLoginRefused && UsesBuiltInOAuth2(a)) {
        // Fills password anew, which was wiped above.
        if (!RenewAccountToken(a, &password, &why, &noSecret)) {
            PrintStatusLine(kPriorityError, label + ": login: " + why);
            return noSecret;
        }
        recorder->Reset();
        code = rz::Pop3Open(&handle, a.server.c_str(), a.pop3User.c_str(), password.c_str(), a.apop ? 1 : 0,
                            recorder->window(), nullptr, kStatusMessage);
        rz::WipeSecret(&password);
        ForgetItemLogin();
    }
    // Judges the second attempt if there was one, else the first.
    if (code != rz::kSessionOk) return Failed(label, "login", code, false, *recorder);
    rz::Pop3Quit(handle);
    std::printf("  login as %s: accepted\n", a.pop3User.c_str());
    return 0;
}

int ProbeSender(const rz::SenderSettings& s, StatusRecorder* recorder) {
    std::string label = "send " + s.name;
    std::printf("%s: SMTP server %s\n", label.c_str(), s.server.c_str());
    if (!UseSocks(s.socks)) {
        PrintStatusLine(kPriorityError, label + ": the SOCKS server '" + s.socks + "' is not usable");
        return kExitNoSocks;
    }
    rz::CallContext call;
    rz::LoadServerSettings(s.systemFolder.c_str());
    recorder->Reset();
    if (int code = Capabilities(s.server, true, recorder); code != rz::kOpenOk)
        return Failed(label, "connect", code, true, *recorder);
    // The SMTP session takes no user or password as arguments, so the login has to be handed over
    // before it is opened and is forgotten right after, whatever the outcome.
    HandOverSenderLogin(s);
    // Needed only for its user: an empty one means that the server is used without a login, and
    // the messages below then speak of the introduction.
    rz::ServerTarget target = rz::TargetOf(s.server.c_str(), rz::ServerProtocol::kSmtp);
    recorder->Reset();
    rz::ConnHandle handle = 0;
    int code = rz::SmtpOpenSession(&handle, s.server.c_str(), recorder->window(), nullptr, kStatusMessage, true);
    ForgetItemLogin();
    // At this point a refused token arrives as the code for a refused introduction. As for an
    // account, there is one renewal and one more attempt.
    if (code == rz::kSmtpOpenHeloRefused && UsesBuiltInOAuth2(s)) {
        std::string why;
        int noSecret = kExitNoPassword;
        // Unlike the account's renewal this returns no password, and the login is not handed over
        // again here. The renewal itself has to leave the new token where the next session finds
        // it.
        if (!RenewSenderToken(s, &why, &noSecret)) {
            PrintStatusLine(kPriorityError, label + ": login: " + why);
            return noSecret;
        }
        recorder->Reset();
        code = rz::SmtpOpenSession(&handle, s.server.c_str(), recorder->window(), nullptr, kStatusMessage, true);
        ForgetItemLogin();
    }
    if (code != rz::kSmtpOpenOk) return Failed(label, target.user.empty() ? "introduction" : "login", code, true, *recorder);
    // The session is closed straight after the login; the probe sends no message.
    rz::SmtpCloseSession(handle);
    if (target.user.empty())
        std::printf("  no login configured: the introduction was accepted\n");
    else
        std::printf("  login as %s: accepted\n", target.user.c_str());
    return 0;
}

}  // namespace cli
