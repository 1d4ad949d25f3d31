// "rivezode oauth2 login", "rivezode oauth2 status" and "rivezode run" with
// the built-in OAuth2 login, against the tests' OAuth2 server over HTTPS
// (a private authority made here, oauth2_ca_file) and a real Dovecot whose
// oauth2 password database asks that server about each token:
//   - the device grant: the address and code printed, a poll that is told
//     to slow down, a refusal and a code that runs out;
//   - the authorization code grant with PKCE: the redirect to 127.0.0.1
//     taken by the command itself, and pasted back (--paste), and a pasted
//     address of another sign-in refused;
//   - the grant file (0600) and status, which never shows a token;
//   - run: an expired access token refreshed and the replaced refresh
//     token saved; a token the server refuses though it has not expired,
//     refreshed and the login tried once more; a revoked grant that says
//     to log in again while the other account's mail is fetched.
// The test's "browser" is Debian's python3, which opens the printed
// address with the same private authority.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/oauth2_server.h"
#include "support/postfix_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace {

using clitest::ProgramRun;
using clitest::WritePrivate;
using rztest::TempDir;

// Opens the first https:// address that the command prints (through the
// private authority), then either prints where the server redirects
// (paste: that goes to the command's stdin; with "wrong" the state is
// changed) or follows the redirect to the command's own listener.
constexpr char kBrowser[] = R"(import sys, ssl, time, urllib.request, urllib.error
class Stop(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None
def lines():
    if len(sys.argv) < 4:
        for line in sys.stdin:  # not "yield from": closing that would close stdin
            yield line
        return
    for _ in range(400):
        try:
            yield from open(sys.argv[3]).read().splitlines()
        except OSError:
            pass
        time.sleep(0.05)
ctx = ssl.create_default_context(cafile=sys.argv[1])
mode = sys.argv[2]
for line in lines():
    line = line.strip()
    if not line.startswith("https://"):
        continue
    handlers = [urllib.request.HTTPSHandler(context=ctx)]
    if mode != "follow":
        handlers.insert(0, Stop)
    opener = urllib.request.build_opener(*handlers)
    try:
        page = opener.open(line, timeout=20).read().decode()
        print("browser got:", page, file=sys.stderr)
    except urllib.error.HTTPError as e:
        where = e.headers["Location"]
        if mode == "wrong":
            where = where.replace("state=", "state=x")
        print(where, flush=True)
    break
if mode == "follow":
    for line in sys.stdin:
        pass
)";

class OAuth2Cli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certs_.Make()) << certs_.error();
        ASSERT_TRUE(certs_.MakeServer("token", "IP:127.0.0.1", false, false, &server_)) << certs_.error();
        rztest::WriteFileBytes(etc_ / "browser.py", kBrowser);
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys_, {{"JNOVAK", "jan.novak"}}, -1, "abcdefgh"));
    }

    // The OAuth2 server with arguments beyond its certificate.
    void StartOAuth2(std::vector<std::string> arguments) {
        // The record file is what Requests reads back. Tests count the lines in it to prove how
        // often the command asked the token server.
        std::vector<std::string> a = {"--cert", server_.certFile, "--key", server_.keyFile, "--record",
                                      etc_ / "requests.txt"};
        // The test's own arguments follow the fixed ones, so a test passes only what differs, such
        // as {"--device", "slow"}.
        a.insert(a.end(), arguments.begin(), arguments.end());
        // An ASSERT in a helper returns from the helper alone, so callers wrap this function in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_TRUE(oauth2_.Start(a)) << oauth2_.error();
        // The port is read only after the start. Settings text made before this call would hold an
        // empty or former base_.
        base_ = "https://127.0.0.1:" + std::to_string(oauth2_.httpsPort());
    }

    // An [account NAME] of the generic provider; flow "device" or "code".
    std::string Account(const std::string& name, const std::string& flow, const std::string& server) {
        // The parentheses around the choice of address are needed, since + and == bind tighter
        // than ?: and the condition would otherwise take in the whole text before it. Any flow
        // other than "device" gives oauth2_auth_url. The blank line at the end lets two accounts
        // be joined with + into one settings file.
        return "[account " + name + "]\n"
               "system_folder = " + sys_ + "\n"
               "user = PODLEADR\n"
               "server = " + server + "\n"
               "pop3_user = oauser\n"
               "auth = xoauth2\n"
               "allow_plain_auth = yes\n"
               "oauth2_provider = generic\n"
               "oauth2_client_id = rz-client\n" +
               (flow == "device" ? "oauth2_device_url = " + base_ + "/device\n"
                                 : "oauth2_auth_url = " + base_ + "/authorize\n") +
               "oauth2_token_url = " + base_ + "/token\n"
               "oauth2_scope = mail offline_access\n"
               "oauth2_ca_file = " + certs_.caFile() + "\n\n";
    }

    // The path has to be the one that Shell exports as RIVEZODE_CONF.
    void WriteSettings(const std::string& text) { WritePrivate(etc_ / "rivezode.conf", text); }

    // rivezode with STATE_DIRECTORY set; shell: a pipeline around "$RZ".
    ProgramRun Run(const std::vector<std::string>& args) {
        // With exec the shell is replaced by the command, so the status in ProgramRun is the
        // command's own. Each argument goes in single quotes and reaches the command unchanged,
        // blanks included, but an argument must not itself contain a single quote. {"config",
        // "check"} becomes exec "$RZ" 'config' 'check'.
        std::string line = "exec \"$RZ\"";
        for (const auto& a : args) line += " '" + a + "'";
        return Shell(line);
    }
    ProgramRun Shell(const std::string& pipeline) {
        // The change of directory makes relative names in a pipeline, such as out.txt and paste,
        // land in work_. Variables inherited from whoever runs the tests are removed first, so
        // that they cannot alter the result, and RIVEZODE_CONF is then set anew. The steps are
        // joined with && so that the command is not started after a failed preparation.
        std::string script = "cd \"" + work_.path() + "\" && unset RIVEZODE_CONF RIVEZODE_PASSWORD JOURNAL_STREAM && "
                             // libcurl would take a proxy of the environment even for 127.0.0.1.
                             "export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 STATE_DIRECTORY=\"" + state_.path() + "\" RIVEZODE_CONF=\"" +
                             (etc_ / "rivezode.conf") + "\" RZ=\"" RZ_CLI_BINARY "\" && " + pipeline;
        // RunProgram gets the whole script as one argument of sh -c, so quoting inside the script
        // is the only quoting that counts.
        return clitest::RunProgram("/bin/sh", {"-c", script});
    }
    // The result is open at the end: with nothing added, the script reads the command's output
    // from stdin, and with a file name added as third argument it reads that file again and again
    // until an address appears.
    std::string BrowserPipe(const std::string& mode) {
        return "/usr/bin/python3 \"" + (etc_ / "browser.py") + "\" \"" + certs_.caFile() + "\" " + mode;
    }

    // This spells out the file name that the command itself chooses, for example
    // oauth2-account-jnovak.token. Tests for a missing grant mean something only while the tests
    // that read a saved grant agree on the same name.
    std::string Grant(const std::string& name) { return state_ / ("oauth2-account-" + name + ".token"); }
    // expires is given as text in seconds since 1970. "1" is therefore long past and forces a
    // refresh, while "4000000000" leaves the token unexpired as far as the file can tell.
    void WriteGrant(const std::string& name, const std::string& access, const std::string& expires,
                    const std::string& refresh) {
        WritePrivate(Grant(name), "access_token = " + access + "\nexpires = " + expires + "\nrefresh_token = " +
                                      refresh + "\nscope = mail offline_access\n");
    }
    // A record that does not exist yet reads as empty, so a test can compare with "" to show that
    // no request was made.
    std::string Requests() {
        return rztest::PathExists(etc_ / "requests.txt") ? rztest::ReadFileBytes(etc_ / "requests.txt") : "";
    }
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // No token value of the file is in text.
    void ExpectNoToken(const std::string& text, const std::string& grantText) {
        // The tokens are taken from the grant file itself, so the check works for values the
        // server made up during the test. A grant text without token lines checks nothing.
        std::istringstream in(grantText);
        for (std::string line; std::getline(in, line);) {
            for (const char* key : {"access_token = ", "refresh_token = "}) {
                // rfind with position 0 matches only at the start of the line.
                if (line.rfind(key, 0) != 0) continue;
                std::string token = line.substr(std::string(key).size());
                // An empty value has to be skipped, because find("") succeeds at position 0 and
                // the expectation would fail for every text.
                if (!token.empty()) {
                    EXPECT_EQ(text.find(token), std::string::npos) << "token shown: " << text;
                }
            }
        }
    }

    rztest::TestCertificates certs_;
    rztest::TestCertificates::Server server_;
    rztest::OAuth2Server oauth2_;
    // Empty until StartOAuth2 has run.
    std::string base_;
    TempDir root_, etc_, work_, state_;
    // This initialiser uses root_, so it must stay declared after it: members are initialised in
    // the order of declaration.
    std::string sys_ = root_ / "sys/";
};

TEST_F(OAuth2Cli, DeviceLoginPollsSlowsDownAndKeepsAPrivateGrant) {
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({"--device", "slow"}));
    WriteSettings(Account("jnovak", "device", "127.0.0.1:1"));
    ProgramRun login = Run({"oauth2", "login", "jnovak"});
    ASSERT_EQ(login.status, 0) << login.out << login.err;
    EXPECT_NE(login.out.find("To sign in, open " + base_ + "/verify and enter the code WDJB-MJHT\n"),
              std::string::npos)
        << login.out;
    // Pending, slow_down, then the grant: three polls.
    EXPECT_EQ(Count(Requests(), "/token urn:ietf:params:oauth:grant-type:device_code"), 3u) << Requests();
    struct stat st;
    ASSERT_EQ(stat(Grant("jnovak").c_str(), &st), 0);
    // The mask removes the file type bits from st_mode, leaving the permissions: 0100600 becomes
    // 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string grant = rztest::ReadFileBytes(Grant("jnovak"));
    EXPECT_NE(grant.find("refresh_token = rt-"), std::string::npos) << grant;
    // Nothing under the grant's name with .new added may remain once the login has ended.
    EXPECT_FALSE(rztest::PathExists(Grant("jnovak") + ".new"));
    ExpectNoToken(login.out + login.err, grant);

    ProgramRun status = Run({"oauth2", "status", "jnovak", "--account"});
    ASSERT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_NE(status.out.find("[account jnovak]: provider generic, grant " + Grant("jnovak") + "\n"),
              std::string::npos)
        << status.out;
    // Only the first two digits of the year are compared, so the test does not depend on the day
    // it runs.
    EXPECT_NE(status.out.find("  access token: expires 20"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("  scopes: mail offline_access\n"), std::string::npos) << status.out;
    // status says that a refresh token exists without printing it; ExpectNoToken below holds it to
    // that.
    EXPECT_NE(status.out.find("  refresh token: kept\n"), std::string::npos) << status.out;
    ExpectNoToken(status.out + status.err, grant);
}

TEST_F(OAuth2Cli, DeviceLoginThatIsRefusedOrRunsOutKeepsNothing) {
    // outcome is handed to the server's --device argument, and words is what the command must then
    // say on stderr.
    struct Case {
        const char* outcome;
        const char* words;
    };
    for (const Case& c : {Case{"deny", "the sign-in was refused: "}, Case{"expire", "expired_token"}}) {
        SCOPED_TRACE(c.outcome);
        // Both cases share one server object, so the server of the former pass is stopped before
        // the next one starts. The new one may get another port, which is why the settings are
        // written again in each pass.
        oauth2_.Stop();
        ASSERT_NO_FATAL_FAILURE(StartOAuth2({"--device", c.outcome}));
        WriteSettings(Account("jnovak", "device", "127.0.0.1:1"));
        ProgramRun login = Run({"oauth2", "login", "jnovak"});
        EXPECT_EQ(login.status, 69) << login.out << login.err;
        EXPECT_NE(login.err.find(c.words), std::string::npos) << login.err;
        // A failed sign-in must not leave a grant file, not even an empty one. state_ is shared by
        // both passes, so a file left by the first would also show up in the second.
        EXPECT_FALSE(rztest::PathExists(Grant("jnovak")));
        ProgramRun status = Run({"oauth2", "status", "jnovak"});
        // A missing grant has its own exit status, 66, unlike the 69 of the failed login, and the
        // advice goes to stdout as part of the report.
        EXPECT_EQ(status.status, 66) << status.out << status.err;
        EXPECT_NE(status.out.find("no grant yet; run \"rivezode oauth2 login jnovak --account\""), std::string::npos)
            << status.out;
    }
}

TEST_F(OAuth2Cli, AuthorizationCodeWithPkceThroughTheLoopbackRedirect) {
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({}));
    WriteSettings(Account("jnovak", "code", "127.0.0.1:1"));
    // tee gives the output both to the browser and to out.txt, which is printed at the end so that
    // the test sees it. The shell returns the status of that last cat, not of the login, so the
    // test relies on the printed words and the grant file instead. In "follow" mode the browser
    // keeps reading to the end of its input; if it left early, tee and the command could be
    // stopped by a closed pipe.
    ProgramRun login = Shell("\"$RZ\" oauth2 login jnovak | tee out.txt | " + BrowserPipe("follow") +
                             "; cat out.txt");
    EXPECT_NE(login.out.find("Signed in: " + Grant("jnovak")), std::string::npos) << login.out << login.err;
    EXPECT_NE(login.err.find("the sign-in reached this machine"), std::string::npos) << login.err;
    // The printed address itself shows that PKCE is in use with the S256 method.
    EXPECT_NE(login.out.find("code_challenge_method=S256"), std::string::npos) << login.out;
    std::string grant = rztest::ReadFileBytes(Grant("jnovak"));
    EXPECT_NE(grant.find("refresh_token = rt-"), std::string::npos) << grant;
    // One exchange is expected: the code that arrived through the redirect is turned into tokens
    // exactly once.
    EXPECT_EQ(Count(Requests(), "/token authorization_code"), 1u) << Requests();
}

TEST_F(OAuth2Cli, AuthorizationCodePastedBackAndAnotherSignInsAddressRefused) {
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({}));
    WriteSettings(Account("jnovak", "code", "127.0.0.1:1"));
    // The command reads the pasted address from a pipe the browser writes.
    // The browser reads what the command prints from its file and writes
    // the address it was sent to into the pipe the command reads.
    std::string loop = "rm -f paste out.txt && mkfifo paste && { " + BrowserPipe("MODE") +
                       " out.txt > paste & } && \"$RZ\" oauth2 login jnovak --paste < paste > out.txt 2> err.txt;"
                       " s=$?; rm -f paste; cat out.txt; cat err.txt >&2; exit $s";
    // Opening a named pipe waits for the other end, so the browser runs in the background while
    // the command opens it for reading. out.txt is removed at the start, or the browser of a
    // second run could pick up the address of the first. The command's status is kept in s before
    // the clean-up, which would otherwise replace it.
    std::string paste = loop;
    // The 4 is the length of the placeholder MODE.
    paste.replace(paste.find("MODE"), 4, "paste");
    ProgramRun login = Shell(paste);
    ASSERT_EQ(login.status, 0) << login.out << login.err;
    EXPECT_NE(login.out.find("Paste that whole address here:\n"), std::string::npos) << login.out;
    std::string grant = rztest::ReadFileBytes(Grant("jnovak"));
    ExpectNoToken(login.out + login.err, grant);

    std::string wrong = loop;
    // In this mode the browser puts an x before the state value, so state=abc comes back as
    // state=xabc. The code in the address is genuine, and only the state tells the command that
    // the address belongs to another sign-in.
    wrong.replace(wrong.find("MODE"), 4, "wrong");
    ProgramRun refused = Shell(wrong);
    EXPECT_EQ(refused.status, 69) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("that address carries no code of this sign-in"), std::string::npos) << refused.err;
    EXPECT_EQ(rztest::ReadFileBytes(Grant("jnovak")), grant);  // the old grant stays
}

// The same settings are checked without and then with a grant file, so the file alone accounts for
// the difference.
TEST_F(OAuth2Cli, ConfigCheckWantsTheGrantOfEachItem) {
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({"--refresh", "rt-seed=oauser"}));
    WriteSettings(Account("jnovak", "device", "127.0.0.1:1"));
    ProgramRun before = Run({"config", "check"});
    EXPECT_EQ(before.status, 78) << before.out << before.err;
    EXPECT_NE(before.err.find("problem: account jnovak: no OAuth2 grant yet (" + Grant("jnovak") +
                              "); run \"rivezode oauth2 login jnovak --account\""),
              std::string::npos)
        << before.err;
    // The access token is already expired here. The check is satisfied that a grant exists and, as
    // the empty record at the end shows, does not try to renew it.
    WriteGrant("jnovak", "at-x", "1", "rt-seed");
    ProgramRun after = Run({"config", "check"});
    EXPECT_NE(after.out.find("  OAuth2 grant " + Grant("jnovak") + "\n"), std::string::npos) << after.out;
    EXPECT_EQ(after.err.find("OAuth2 grant yet"), std::string::npos) << after.err;
    // The path of the grant may be shown, but not the refresh token in it.
    EXPECT_EQ((after.out + after.err).find("rt-seed"), std::string::npos);
    EXPECT_EQ(Requests(), "");  // checking fetches no token
}

// Adds a POP3 server that accepts a token only after asking the OAuth2 server about it.
// StartOAuth2 has to come before StartDovecot, which needs base_, and StartDovecot before Account,
// which needs pop3_.address().
class OAuth2Run : public OAuth2Cli {
protected:
    void StartDovecot() {
        // Dovecot asks over HTTPS too, so it needs the private authority's certificate. This has
        // to be set before Start.
        pop3_.UseOAuth2(base_ + "/introspect", certs_.caFile());
        // The name must be the same as pop3_user in Account and as the user after "rt-seed=" in
        // the server's arguments. The password plays no part, since the account logs in with
        // xoauth2.
        ASSERT_TRUE(pop3_.Start({{"oauser", "unused-password"}}, false)) << pop3_.error();
        // Exactly one message waits, which is why a successful run reports "retrieved 1".
        ASSERT_TRUE(pop3_.Deliver("oauser", "From: a@example.net\nTo: jan.novak@example.org\n"
                                            "Subject: One\nMessage-ID: <1@example.net>\n\nFirst.\n"));
    }
    rztest::DovecotServer pop3_;
};

TEST_F(OAuth2Run, AnExpiredTokenIsRefreshedAndTheReplacedRefreshTokenSaved) {
    // --rotate makes the server hand out a new refresh token with each refresh. Losing the new one
    // would leave the account without a usable grant, so the test looks for it in the file.
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({"--refresh", "rt-seed=oauser", "--rotate"}));
    ASSERT_NO_FATAL_FAILURE(StartDovecot());
    WriteSettings(Account("jnovak", "device", pop3_.address()));
    WriteGrant("jnovak", "at-expired", "1", "rt-seed");
    ProgramRun run = Run({"run"});
    EXPECT_EQ(run.status, 0) << run.out << run.err << pop3_.LogText();
    EXPECT_NE(run.out.find("account jnovak: ok, retrieved 1"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(Count(Requests(), "/token refresh_token"), 1u) << Requests();
    std::string grant = rztest::ReadFileBytes(Grant("jnovak"));
    // Both old values must be gone: the refresh token because it was replaced, the access token
    // because it had expired.
    EXPECT_EQ(grant.find("rt-seed"), std::string::npos) << grant;
    EXPECT_NE(grant.find("refresh_token = rt-"), std::string::npos) << grant;
    EXPECT_EQ(grant.find("at-expired"), std::string::npos) << grant;
    struct stat st;
    ASSERT_EQ(stat(Grant("jnovak").c_str(), &st), 0);
    // The permissions are checked again because this grant was rewritten by run, not created by
    // login.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The log in the working directory is searched as well as the printed output.
    ExpectNoToken(run.out + run.err + rztest::ReadFileBytes(work_ / "rivezode.log"), grant);
    // The next run uses the saved token without asking the token server.
    ASSERT_TRUE(pop3_.Deliver("oauser", "From: a@example.net\nTo: jan.novak@example.org\n"
                                        "Subject: Two\nMessage-ID: <2@example.net>\n\nSecond.\n"));
    ProgramRun again = Run({"run"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    // The record covers both runs, so a count that is still 1 means that the second run made no
    // refresh.
    EXPECT_EQ(Count(Requests(), "/token refresh_token"), 1u) << Requests();
}

// Here the command learns only from Dovecot's refusal that the token is bad. The expected path is
// a refused login, one refresh with rt-seed, and a second login that fetches the message.
TEST_F(OAuth2Run, ATokenRefusedBeforeItsExpiryIsRefreshedAndTheLoginTriedOnceMore) {
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({"--refresh", "rt-seed=oauser"}));
    ASSERT_NO_FATAL_FAILURE(StartDovecot());
    WriteSettings(Account("jnovak", "device", pop3_.address()));
    // The server was told of rt-seed only, so it does not recognise this access token, whatever
    // the expiry in the file says.
    WriteGrant("jnovak", "at-revoked-early", "4000000000", "rt-seed");  // 2096
    ProgramRun run = Run({"run"});
    EXPECT_EQ(run.status, 0) << run.out << run.err << pop3_.LogText();
    EXPECT_NE(run.out.find("account jnovak: ok, retrieved 1"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(Count(Requests(), "/token refresh_token"), 1u) << Requests();
    std::string grant = rztest::ReadFileBytes(Grant("jnovak"));
    EXPECT_NE(grant.find("refresh_token = rt-seed"), std::string::npos) << grant;  // not replaced: kept
    // The refreshed access token must be saved as well as used, or the next run would begin with
    // the refused one again.
    EXPECT_EQ(grant.find("at-revoked-early"), std::string::npos) << grant;
}

TEST_F(OAuth2Run, ConfigCheckConnectRefreshesARefusedTokenAndFetchesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({"--refresh", "rt-seed=oauser"}));
    ASSERT_NO_FATAL_FAILURE(StartDovecot());
    WriteSettings(Account("jnovak", "device", pop3_.address()));
    WriteGrant("jnovak", "at-revoked-early", "4000000000", "rt-seed");
    // With --connect the check really logs in, so it meets the refused token just as run does and
    // must recover in the same way.
    ProgramRun run = Run({"config", "check", "--connect"});
    EXPECT_EQ(run.status, 0) << run.out << run.err << pop3_.LogText();
    EXPECT_NE(run.out.find("  SASL mechanisms: PLAIN XOAUTH2 OAUTHBEARER\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  login as oauser: accepted\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(Count(Requests(), "/token refresh_token"), 1u) << Requests();
    // The message is still in the mailbox: the check stops after the login.
    EXPECT_EQ(pop3_.Messages("oauser").size(), 1u);
    std::string grant = rztest::ReadFileBytes(Grant("jnovak"));
    // Though it only checks, the command has to save the access token it obtained.
    EXPECT_EQ(grant.find("at-revoked-early"), std::string::npos) << grant;
    ExpectNoToken(run.out + run.err, grant);
}

TEST_F(OAuth2Run, ARevokedGrantSaysToLogInAgainAndTheOtherAccountGoesOn) {
    // Only at-good is known to this server. Neither refresh token is, so a refresh with rt-revoked
    // is answered with invalid_grant.
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({"--token", "at-good=oauser"}));
    ASSERT_NO_FATAL_FAILURE(StartDovecot());
    // The failing account comes first in the file, so the test shows that the one after it is
    // still served.
    WriteSettings(Account("revoked", "device", pop3_.address()) + Account("good", "device", pop3_.address()));
    // The expiry of 1 makes the command refresh this grant before logging in, which is where it
    // fails.
    WriteGrant("revoked", "at-old", "1", "rt-revoked");
    // This token is valid and unexpired, so rt-good is not needed, although the server would not
    // accept it.
    WriteGrant("good", "at-good", "4000000000", "rt-good");
    ProgramRun run = Run({"run"});
    // One failed account decides the exit status even though the other one succeeded.
    EXPECT_EQ(run.status, 66) << run.out << run.err;
    EXPECT_NE(run.err.find("account revoked: failed, exit status 66 ([account revoked]: the OAuth2 grant was "
                           "revoked or has expired ("),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("invalid_grant"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run \"rivezode oauth2 login revoked --account\" again"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("account good: ok, retrieved 1"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.err.find("rt-revoked"), std::string::npos) << run.err;
    EXPECT_EQ((run.out + run.err).find("at-good"), std::string::npos);
}

// A sender of the built-in login (its server section's keys, its own grant)
// against Postfix, whose SASL (through its Dovecot) asks the token server
// about each token.
class OAuth2Send : public OAuth2Cli {
protected:
    // Has to run after StartOAuth2, whose port goes into the introspection address, and before
    // Sender, which uses postfix_.address().
    void StartPostfix() {
        rztest::TestCertificates::Server smtp;
        ASSERT_TRUE(certs_.MakeServer("smtp", "IP:127.0.0.1", false, false, &smtp)) << certs_.error();
        rztest::PostfixServer::Options o;
        o.tlsCertFile = smtp.certFile;
        o.tlsKeyFile = smtp.keyFile;
        o.saslUsers = {{"someone", "unused"}};
        // Postfix's side asks over plain HTTP on the server's other port, while the command itself
        // uses the HTTPS addresses made from base_.
        o.oauth2IntrospectionUrl = "http://127.0.0.1:" + std::to_string(oauth2_.port()) + "/introspect";
        if (!postfix_.Start(o)) GTEST_SKIP() << postfix_.error();
    }
    // Two sections are written: the sender, and the server section that holds the login keys. The
    // second is named after the server value of the first, so both use the same string. The two
    // user keys differ in meaning: the first is the post office user whose queue is sent, the
    // second the login name at the server.
    std::string Sender(const std::string& name) {
        std::string server = "starttls://" + postfix_.address();
        return "[send " + name + "]\n"
               "system_folder = " + sys_ + "\n"
               "user = JNOVAK\n"
               "server = " + server + "\n\n"
               "[" + server + "]\n"
               "ca_file = " + certs_.caFile() + "\n"
               "user = eva@example.net\n"
               "auth = xoauth2\n"
               "oauth2_provider = generic\n"
               "oauth2_client_id = rz-client\n"
               "oauth2_device_url = " + base_ + "/device\n"
               "oauth2_token_url = " + base_ + "/token\n"
               "oauth2_scope = mail offline_access\n"
               "oauth2_ca_file = " + certs_.caFile() + "\n\n";
    }
    // The kind is part of the file name, so an account and a sender that are both called jnovak
    // keep separate grants.
    std::string SendGrant(const std::string& name) { return state_ / ("oauth2-send-" + name + ".token"); }
    // Puts one letter in the queue of the user named in Sender, in the same system folder. It must
    // come before run, which would otherwise have nothing to send.
    void Queue() {
        rztest::WriteFileBytes(work_ / "letter.txt", "Hello.\n");
        ProgramRun queued = Run({"queue", "add", "--system-folder", sys_, "--user", "JNOVAK", "--to",
                                 "petr@example.net", "--subject", "Token", "--text", work_ / "letter.txt"});
        ASSERT_EQ(queued.status, 0) << queued.out << queued.err;
    }
    rztest::PostfixServer postfix_;
};

TEST_F(OAuth2Send, ATokenRefusedBeforeItsExpiryIsRefreshedAndTheLoginTriedOnceMore) {
    // The user tied to the refresh token must be the login name in Sender's server section,
    // because the new access token is issued for that user.
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({"--refresh", "rt-seed=eva@example.net"}));
    ASSERT_NO_FATAL_FAILURE(StartPostfix());
    WriteSettings(Sender("jnovak"));
    WritePrivate(SendGrant("jnovak"), "access_token = at-revoked-early\nexpires = 4000000000\n"  // 2096
                                      "refresh_token = rt-seed\nscope = mail offline_access\n");
    ASSERT_NO_FATAL_FAILURE(Queue());
    ProgramRun run = Run({"run"});
    EXPECT_EQ(run.status, 0) << run.out << run.err << postfix_.LogText();
    EXPECT_NE(run.out.find("send jnovak: ok, sent 1"), std::string::npos) << run.out << run.err;
    // One refused login leads to one refresh, not to a series of them.
    EXPECT_EQ(Count(Requests(), "/token refresh_token"), 1u) << Requests();
    // Delivery may finish after run has ended, so the test waits for the message instead of
    // looking at once.
    ASSERT_TRUE(postfix_.WaitForMessages(1, 10000)) << postfix_.LogText();
    std::string grant = rztest::ReadFileBytes(SendGrant("jnovak"));
    EXPECT_EQ(grant.find("at-revoked-early"), std::string::npos) << grant;
    EXPECT_NE(grant.find("refresh_token = rt-seed"), std::string::npos) << grant;  // not replaced: kept
    ExpectNoToken(run.out + run.err, grant);
}

TEST_F(OAuth2Send, ARefusedTokenWhoseRefreshIsRefusedTooSaysToLogInAgain) {
    // Without arguments the server knows neither token of the grant below, so both the login and
    // the refresh that follows are refused.
    ASSERT_NO_FATAL_FAILURE(StartOAuth2({}));
    ASSERT_NO_FATAL_FAILURE(StartPostfix());
    WriteSettings(Sender("jnovak"));
    WritePrivate(SendGrant("jnovak"), "access_token = at-revoked-early\nexpires = 4000000000\n"
                                      "refresh_token = rt-revoked\nscope = mail offline_access\n");
    ASSERT_NO_FATAL_FAILURE(Queue());
    ProgramRun run = Run({"run"});
    // The status differs from the 66 of a revoked account grant that had expired: there the
    // refresh came first and failed, while here the login was refused first and its status is
    // kept.
    EXPECT_EQ(run.status, 77) << run.out << run.err;  // the first, refused login
    EXPECT_NE(run.err.find("run \"rivezode oauth2 login jnovak --send\" again"), std::string::npos) << run.err;
    // The refresh is tried once and given up, so a dead grant does not cause repeated requests.
    EXPECT_EQ(Count(Requests(), "/token refresh_token"), 1u) << Requests();
    EXPECT_EQ((run.out + run.err).find("rt-revoked"), std::string::npos);
    // With no login accepted, the letter must not have reached the server.
    EXPECT_TRUE(postfix_.Messages().empty());
}

}  // namespace
