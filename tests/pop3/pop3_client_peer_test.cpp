// The POP3 client against a real Dovecot server: both logins, a refused
// password, the listing commands, retrieval (CR LF, dot-unstuffing,
// progress), TOP and the identities read from heads, DELE and QUIT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/diag.h"
#include "net/connection.h"
#include "pop3/pop3_client.h"
#include "pop3/server_list.h"
#include "pop3_helpers.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

// Runs each test against the one shared Dovecot server but with a new account, so mailbox contents
// and deletions of one test don't show up in another.
class Pop3ClientPeer : public Pop3Test {
protected:
    // The base SetUp runs first. With no server the assertion fails here, and gtest then skips the
    // test body, so tests may use server_ without a null check.
    void SetUp() override {
        Pop3Test::SetUp();
        server_ = SharedDovecot();
        ASSERT_NE(server_, nullptr);
        account_ = NewAccount();
    }
    // Logs in as account_ with whatever password the test gives, so a wrong one can be tried.
    // host_.window goes along as the receiver of the status texts the tests look up in host_.
    int Open(rz::ConnHandle* handle, bool apop, const std::string& password) {
        return rz::Pop3Open(handle, server_->address().c_str(), account_.user.c_str(), password.c_str(), apop,
                            &host_.window, nullptr, kStatusMessage);
    }
    DovecotServer* server_ = nullptr;
    TestAccount account_;
};

TEST_F(Pop3ClientPeer, LoginWithUserPassAndWithApop) {
    for (bool apop : {false, true}) {
        // Cleared on each pass, otherwise texts left from the USER/PASS login would satisfy the
        // checks of the APOP one.
        host_.texts.clear();
        rz::ConnHandle handle = 0;
        ASSERT_EQ(Open(&handle, apop, account_.password), rz::kSessionOk) << "apop " << apop;
        rz::Connection* c = rz::ConnectionOf(handle);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->loggedIn, 1);
        EXPECT_EQ(std::string(c->userName), account_.user);
        EXPECT_TRUE(host_.Saw(Cz("Čekám na identifikaci...")));
        EXPECT_TRUE(host_.Saw(Cz(("Přihlašuji se jako '" + account_.user + "'...").c_str())));
        EXPECT_TRUE(host_.Saw(Cz(("POP3 spojení s '" + server_->address() + "' zahájeno.").c_str())));
        EXPECT_EQ(rz::Pop3Quit(handle), 0);
        // The handle no longer resolves after the quit, so c must not be used from here on.
        EXPECT_EQ(rz::ConnectionOf(handle), nullptr);
        EXPECT_TRUE(host_.Saw(Cz(("POP3 spojení s '" + server_->address() + "' řádně ukončeno.").c_str())));
    }
}

TEST_F(Pop3ClientPeer, RefusedPasswordGivesSevenAndClosesTheConnection) {
    for (bool apop : {false, true}) {
        host_.texts.clear();
        rz::ConnHandle handle = 0;
        EXPECT_EQ(Open(&handle, apop, "wrong"), rz::kSessionLoginRefused) << "apop " << apop;
        EXPECT_EQ(rz::ConnectionOf(handle), nullptr);
        // Only the start is compared, since what follows -ERR is the server's own wording.
        EXPECT_TRUE(host_.SawPrefix(Cz("Chyba při přihlášení: -ERR"))) << "apop " << apop;
    }
}

TEST_F(Pop3ClientPeer, CredentialsWithLineBreaksAreNotSent) {
    rz::ConnHandle handle = 0;
    // Sent as it stands, the line break would end the USER command and make "DELE 1" a command of
    // its own. The result is the same code as for a refused password.
    EXPECT_EQ(rz::Pop3Open(&handle, server_->address().c_str(), (account_.user + "\r\nDELE 1").c_str(),
                           account_.password.c_str(), 0, &host_.window, nullptr, kStatusMessage),
              rz::kSessionLoginRefused);
    EXPECT_EQ(Open(&handle, false, account_.password + "\r\nDELE 1"), rz::kSessionLoginRefused);
}

TEST_F(Pop3ClientPeer, ListingRetrievalTopAndDelete) {
    const std::string first =
        "From: Jan <jan@example.org>\nTo: b@example.org\nSubject: =?iso-8859-2?Q?Pozdrav?=\n"
        "Date: Mon, 1 Nov 1999 09:05:03 +0100\nMessage-ID: <one@example.org>\n\n"
        "line one\n.starts with a dot\n..two dots\n.\n" + std::string(9000, 'w') + "\nend\n";
    // Has no Message-ID, so its identity has to come from the header CRC further down.
    const std::string second = "From: x@example.org\nSubject: plain\n\nbody\n";
    ASSERT_TRUE(server_->Deliver(account_.user, first));
    ASSERT_TRUE(server_->Deliver(account_.user, second));

    rz::ConnHandle handle = 0;
    ASSERT_EQ(Open(&handle, true, account_.password), rz::kSessionOk);
    uint32_t count = 0, size = 0;
    ASSERT_EQ(rz::Pop3Stat(handle, &count, &size), 0);
    EXPECT_EQ(count, 2u);
    // Sizes count CR LF line ends though the messages are delivered with bare LF: the second is 41
    // bytes with four line ends, so it counts as 45.
    EXPECT_EQ(size, WithCrLf(first).size() + WithCrLf(second).size());

    // Zeroed because the cleanup at the end frees every text pointer that isn't null.
    POP3MessageEntry entries[2] = {};
    ASSERT_EQ(rz::Pop3ListAll(handle, entries, 2), 0);
    EXPECT_EQ(entries[0].number, 1u);
    EXPECT_EQ(entries[0].size, WithCrLf(first).size());
    EXPECT_EQ(entries[1].number, 2u);
    ASSERT_EQ(rz::Pop3UidlAll(handle, entries, 2), 0);
    ASSERT_NE(entries[0].uidl, nullptr);
    EXPECT_EQ(std::string(entries[0].uidl).size(), 16u);  // %08Xu%08Xv
    char text[512];
    ASSERT_EQ(rz::Pop3UidlOne(handle, 2, text), 0);
    EXPECT_STREQ(text, entries[1].uidl);
    uint32_t one = 0;
    ASSERT_EQ(rz::Pop3ListOneGuarded(handle, 2, &one), 0);
    EXPECT_EQ(one, WithCrLf(second).size());

    TempDir dir;
    std::string file = dir / "m.d";
    host_.percents.clear();
    ASSERT_EQ(rz::Pop3Retrieve(handle, 1, file.c_str(), true), 0);
    // What the server holds, with CR LF line ends and the stuffed dots
    // removed; the line longer than 8191 characters is stored as one line.
    std::string expected = WithCrLf(first);
    std::string got = ReadFileBytes(file);
    EXPECT_TRUE(got == expected) << "got " << got.size() << " bytes, expected " << expected.size();
    ASSERT_FALSE(host_.percents.empty());
    EXPECT_EQ(host_.percents.front(), 0);
    EXPECT_EQ(host_.percents.back(), 100);
    // Progress may repeat a value but must not go back.
    for (size_t i = 1; i < host_.percents.size(); ++i) EXPECT_LE(host_.percents[i - 1], host_.percents[i]);
    EXPECT_TRUE(host_.Saw(Cz(("Přijímám zásilku č. 1 (" + std::to_string(entries[0].size) + " B)...").c_str())));

    std::string head = dir / "h.txt";
    ASSERT_EQ(rz::Pop3Top(handle, 1, head.c_str()), 0);
    std::string crlf = WithCrLf(first);
    // The expected head runs through the blank line: the + 4 takes in both CR LF pairs, and no
    // body line follows.
    EXPECT_EQ(ReadFileBytes(head), crlf.substr(0, crlf.find("\r\n\r\n") + 4));

    TempDir temporary;
    // An own temporary folder makes any head file left behind visible. The variable is unset
    // before the assertion on the result, which would leave the test on failure with it still set.
    setenv("TMPDIR", temporary.path().c_str(), 1);
    int filled = rz::Pop3FillIdentities(handle, entries, 2, true);
    unsetenv("TMPDIR");
    ASSERT_EQ(filled, 0);
    EXPECT_TRUE(FilesEnding(temporary.path(), "").empty());  // the "ppi" head files are gone
    EXPECT_STREQ(entries[0].identity, "<one@example.org>");
    EXPECT_STREQ(entries[0].subject, "Pozdrav");
    EXPECT_STREQ(entries[0].from, "Jan <jan@example.org>");
    // Packed as a DOS date and time: 19 * 512 + 11 * 32 + 1 = 0x2761 and 9 * 2048 + 5 * 32 + 1 =
    // 0x48A1, together 0x276148A1. Seconds are stored halved, so 3 becomes 1, and the hour stays 9
    // as written, without applying +0100.
    EXPECT_EQ(entries[0].date, ((1999u - 1980) * 512 + 11 * 32 + 1) << 16 | (9u * 2048 + 5 * 32 + 1));
    ASSERT_NE(entries[1].identity, nullptr);
    EXPECT_EQ(std::string(entries[1].identity).rfind("VexMessageHeadersCrc32=", 0), 0u);

    EXPECT_EQ(rz::Pop3Delete(handle, 2), 0);
    EXPECT_TRUE(host_.Saw(Cz("Zásilka č. 2 smazána.")));
    EXPECT_EQ(rz::Pop3Delete(handle, 2), 3);  // already deleted: the server's own line is shown
    // POP3 removes messages marked by DELE only at QUIT, so the mailbox is counted after it.
    EXPECT_EQ(rz::Pop3Quit(handle), 0);
    EXPECT_EQ(server_->Messages(account_.user).size(), 1u);
    for (auto& e : entries) {
        for (char* t : {e.uidl, e.identity, e.from, e.subject})
            if (t) rz::TrackedFree(t);
    }
}

TEST_F(Pop3ClientPeer, EmptyMailboxCountsZero) {
    rz::ConnHandle handle = 0;
    ASSERT_EQ(Open(&handle, false, account_.password), rz::kSessionOk);
    // Starting from 7 shows that Pop3Stat really writes the zeros.
    uint32_t count = 7, size = 7;
    EXPECT_EQ(rz::Pop3Stat(handle, &count, &size), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rz::Pop3Quit(handle), 0);
}

}  // namespace
}  // namespace rztest
