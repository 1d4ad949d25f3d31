// The POP3 client and the list building against a scripted loopback server,
// for what a real server will not do: APOP greetings without a timestamp,
// refusals at every step, dropped connections, servers without UIDL (TOP
// and the bisection), an interruption from the host's pump, and heads read
// ahead on a server that pipelines.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "net/connection.h"
#include "platform/clock.h"
#include "platform/lookup.h"
#include "pop3/box_file.h"
#include "pop3/pop3_client.h"
#include "pop3/pop3_entry_list.h"
#include "pop3/server_list.h"
#include "pop3_helpers.h"
#include "support/scripted_server.h"
#include "support/tracking_balance.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using S = ScriptStep;

// The greeting and a USER/PASS login.
Script Login(Script rest, const std::string& greeting = "+OK ready\r\n") {
    Script s = {S::Send(greeting), S::ReadLine(), S::Send("+OK\r\n"), S::ReadLine(), S::Send("+OK in\r\n")};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// The exchange of Pop3GetIdentity for message n.
void IdentityExchange(Script* s, int n, const std::string& messageId) {
    Reply(s, "+OK " + std::to_string(n) + " 60\r\n");
    Reply(s, "+OK\r\nMessage-ID: " + messageId + "\r\nFrom: f@x\r\nSubject: s" + messageId + "\r\n\r\n.\r\n");
}

class Pop3ClientTest : public Pop3Test {
protected:
    int Open(ScriptedServer& server, rz::ConnHandle* handle, bool apop, const char* user = "jan",
             const char* password = "heslo") {
        return rz::Pop3Open(handle, server.HostPort().c_str(), user, password, apop, &host_.window, nullptr,
                            kStatusMessage);
    }
    TempDir dir_;
};

TEST_F(Pop3ClientTest, ApopSendsTheDigestOfTimestampAndPassword) {
    ScriptedServer server({S::Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n"), S::ReadLine(),
                           S::Send("+ok welcome\r\n")});
    rz::ConnHandle handle = 0;
    ASSERT_EQ(Open(server, &handle, true, "mrose", "tanstaaf"), rz::kSessionOk);
    EXPECT_EQ(server.Received(), "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n");
}

TEST_F(Pop3ClientTest, SessionFailuresGiveTheirCodesAndTexts) {
    struct Case {
        const char* name;
        Script script;
        bool apop;
        int code;
        std::string text;      // a status text that must have been shown ("" none)
        std::string received;  // what the server read
    } cases[] = {
        {"greeting without <", {S::Send("+OK ready\r\n")}, true, rz::kSessionNoApop,
         "POP3 server '%s' zřejmě nepodporuje APOP.", ""},
        {"greeting without >", {S::Send("+OK ready <1.2@x\r\n")}, true, rz::kSessionNoApop,
         "POP3 server '%s' zřejmě nepodporuje APOP.", ""},
        {"negative greeting", {S::Send("-ERR busy\r\n")}, false, rz::kSessionNotReady,
         "POP3 server '%s' není připraven: -ERR busy", ""},
        {"accepted", Login({}, "+OK ready\r\n"), false, rz::kSessionOk, "", "USER jan\r\nPASS heslo\r\n"},
        {"no greeting", {S::Close()}, false, rz::kSessionLost, "", ""},
        {"user refused", {S::Send("+OK\r\n"), S::ReadLine(), S::Send("-ERR who?\r\n")}, false,
         rz::kSessionLoginRefused, "Chyba při přihlášení: -ERR who?", "USER jan\r\n"},
        {"pass refused",
         {S::Send("+OK\r\n"), S::ReadLine(), S::Send("+OK\r\n"), S::ReadLine(), S::Send("-ERR bad password\r\n")},
         false, rz::kSessionLoginRefused, "Chyba při přihlášení: -ERR bad password", "USER jan\r\nPASS heslo\r\n"},
        {"dropped after USER", {S::Send("+OK\r\n"), S::ReadLine(), S::Close()}, false, rz::kSessionLost, "",
         "USER jan\r\n"},
    };
    for (Case& c : cases) {
        host_.texts.clear();
        ScriptedServer server(c.script);
        rz::ConnHandle handle = 0;
        int code = Open(server, &handle, c.apop);
        EXPECT_EQ(code, c.code) << c.name;
        if (code != 0) EXPECT_EQ(rz::ConnectionOf(handle), nullptr) << c.name;
        else rz::DestroyConnection(handle, 0);
        if (!c.text.empty()) {
            std::string text = Cz(c.text.c_str());
            size_t at = text.find("%s");
            if (at != std::string::npos) text.replace(at, 2, server.HostPort());
            EXPECT_TRUE(host_.Saw(text)) << c.name;
        }
        server.WaitScriptsDone(2000);
        EXPECT_EQ(server.Received(), c.received) << c.name;
    }
}

TEST_F(Pop3ClientTest, UnknownServerAndRefusedConnection) {
    rz::ConnHandle handle = 0;
    uint16_t port = FreeLoopbackPort();
    std::string target = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(rz::Pop3Open(&handle, target.c_str(), "u", "p", 0, &host_.window, nullptr, kStatusMessage),
              rz::kSessionConnectFailed);
    EXPECT_TRUE(host_.Saw(Cz(("Spojení s '" + target + "' se nezdařilo.").c_str())));

    // Names come from a fixed table here: no test asks DNS.
    static const plat::FixedHost kHosts[] = {{"known.test", htonl(INADDR_LOOPBACK), 0, false}};
    plat::SetHostTableForTest(kHosts, 1);
    EXPECT_EQ(rz::Pop3Open(&handle, "unknown.test", "u", "p", 0, &host_.window, nullptr, kStatusMessage),
              rz::kSessionHostUnknown);
    plat::SetHostTableForTest(nullptr, 0);
    EXPECT_TRUE(host_.SawPrefix(Cz("Server 'unknown.test' nenalezen (")));
    EXPECT_EQ(rz::ConnectionOf(handle), nullptr);
}

TEST_F(Pop3ClientTest, RefusalsAndDropsOfSingleCommands) {
    Script s = Login({});
    Reply(&s, "-ERR not now\r\n");       // STAT
    Reply(&s, "+OK 1 120\r\n");          // LIST 1 of RETR 1
    Reply(&s, "-ERR no such message\r\n");  // RETR 1
    Reply(&s, "+OK 1 120\r\n");          // LIST 1 of RETR 1
    Reply(&s, "+OK 120 octets\r\nFrom: a@b\r\n\r\npartial");  // RETR 1, then the line drops
    s.push_back(S::Close());
    ScriptedServer server(s);
    rz::ConnHandle handle = 0;
    ASSERT_EQ(Open(server, &handle, false), 0);
    uint32_t count = 5, size = 5;
    EXPECT_EQ(rz::Pop3Stat(handle, &count, &size), 1);
    EXPECT_TRUE(host_.Saw("Chyba: not now"));
    std::string file = dir_ / "m.d";
    EXPECT_EQ(rz::Pop3Retrieve(handle, 1, file.c_str(), true), 2);
    EXPECT_FALSE(PathExists(file));
    EXPECT_EQ(rz::Pop3Retrieve(handle, 1, file.c_str(), true), 1);
    EXPECT_FALSE(PathExists(file));  // no partial message stays behind
    rz::DestroyConnection(handle, 0);
}

TEST_F(Pop3ClientTest, QuitAndDeleteReplies) {
    struct Case {
        const char* name;
        Script tail;
        int quit;
        std::vector<std::string> texts;  // %s: the server's address
    } cases[] = {
        {"confirmed", {S::ReadLine(), S::Send("+OK bye\r\n")}, 0, {"POP3 spojení s '%s' řádně ukončeno."}},
        {"refused", {S::ReadLine(), S::Send("-ERR some deletes failed\r\n")}, 1,
         {"POP3 spojení s '%s' ukončeno s chybou:", "-ERR some deletes failed"}},
        {"no reply", {S::ReadLine(), S::Close()}, 1, {"POP3 spojení s '%s' ukončeno bez potvrzení."}},
    };
    for (Case& c : cases) {
        host_.texts.clear();
        Script s = Login({});
        Reply(&s, "-ERR no such message\r\n");  // DELE 3
        s.insert(s.end(), c.tail.begin(), c.tail.end());
        ScriptedServer server(s);
        rz::ConnHandle handle = 0;
        ASSERT_EQ(Open(server, &handle, false), 0);
        EXPECT_EQ(rz::Pop3Delete(handle, 3), 3) << c.name;
        EXPECT_TRUE(host_.Saw(Cz("Mažu zásilku č. 3..."))) << c.name;
        EXPECT_TRUE(host_.Saw("-ERR no such message")) << c.name;
        EXPECT_EQ(rz::Pop3Quit(handle), c.quit) << c.name;
        EXPECT_EQ(rz::ConnectionOf(handle), nullptr) << c.name;
        for (std::string text : c.texts) {
            text = Cz(text.c_str());
            size_t at = text.find("%s");
            if (at != std::string::npos) text.replace(at, 2, server.HostPort());
            EXPECT_TRUE(host_.Saw(text)) << c.name << ": " << text;
        }
    }
}

// A message file that cannot be created still has its message read to the
// final line: the next reply is the next command's, not a line of text.
TEST_F(Pop3ClientTest, AFileThatCannotBeCreatedLeavesTheSessionInStep) {
    const std::string text = "+OK\r\nSubject: s\r\n\r\n..stuffed\r\nline\r\n.\r\n";
    for (bool top : {false, true}) {
        host_.texts.clear();
        Script s = Login({});
        if (!top) Reply(&s, "+OK 1 60\r\n");  // LIST 1
        Reply(&s, text);                       // RETR 1 or TOP 1 0
        Reply(&s, "+OK bye\r\n");
        ScriptedServer server(s);
        rz::ConnHandle handle = 0;
        ASSERT_EQ(Open(server, &handle, false), 0);
        std::string file = dir_ / "missing-folder/m.d";
        int r = top ? rz::Pop3Top(handle, 1, file.c_str()) : rz::Pop3Retrieve(handle, 1, file.c_str(), true);
        EXPECT_EQ(r, 3) << top;
        EXPECT_TRUE(host_.Saw(Cz(("Chyba při založení výstupního souboru '" + file + "'.").c_str()))) << top;
        EXPECT_EQ(rz::Pop3Quit(handle), 0) << top;
        EXPECT_TRUE(host_.Saw(Cz(("POP3 spojení s '" + server.HostPort() + "' řádně ukončeno.").c_str()))) << top;
        EXPECT_FALSE(PathExists(file));
    }
}

TEST_F(Pop3ClientTest, BusyConnectionRefusesMultiStepCommands) {
    ScriptedServer server(Login({}));
    rz::ConnHandle handle = 0;
    ASSERT_EQ(Open(server, &handle, false), 0);
    rz::ConnectionOf(handle)->busy = 1;
    uint32_t size = 0;
    POP3MessageEntry entry{};
    std::string file = dir_ / "m.d";
    EXPECT_EQ(rz::Pop3Retrieve(handle, 1, file.c_str(), false), rz::kPop3Busy);
    EXPECT_EQ(rz::Pop3Top(handle, 1, file.c_str()), rz::kPop3Busy);
    EXPECT_EQ(rz::Pop3Delete(handle, 1), rz::kPop3Busy);
    EXPECT_EQ(rz::Pop3ListOneGuarded(handle, 1, &size), rz::kPop3Busy);
    EXPECT_EQ(rz::Pop3ListAll(handle, &entry, 1), rz::kPop3Busy);
    EXPECT_EQ(rz::ConnectionOf(handle)->busy, 1);
    rz::ConnectionOf(handle)->busy = 0;
    rz::DestroyConnection(handle, 0);
    EXPECT_EQ(server.Received(), "USER jan\r\nPASS heslo\r\n");  // nothing else was sent
}

TEST_F(Pop3ClientTest, InterruptionDuringRetrievalLeavesNoFile) {
    Script s = Login({});
    Reply(&s, "+OK 1 100000\r\n");
    Reply(&s, "+OK\r\nFrom: a@b\r\n\r\nfirst line\r\n");
    s.push_back(S::Pause(3000));
    s.push_back(S::Send("rest\r\n.\r\n"));
    ScriptedServer server(s);
    rz::ConnHandle handle = 0;
    ASSERT_EQ(Open(server, &handle, false), 0);
    host_.onPump = [] { rz::InterruptionFlag = 1; };
    std::string file = dir_ / "m.d";
    EXPECT_EQ(rz::Pop3Retrieve(handle, 1, file.c_str(), true), 1);
    EXPECT_FALSE(PathExists(file));
    EXPECT_EQ(rz::ConnectionOf(handle)->lastError, rz::kErrAborted);
    host_.onPump = nullptr;
    rz::DestroyConnection(handle, 0);
}

// Dot-stuffing is undone at the start of a line only.  A line longer than
// the line buffer arrives in pieces and is stored as one line; a piece that
// happens to be "." (or to start with a dot) is message text, not the end of
// the message, so the rest of the message is not left behind to be taken
// for the next replies.
TEST_F(Pop3ClientTest, DotsOnlyCountAtTheStartOfALine) {
    const std::string longRun(8191, 'x');
    // A CSV record of 11 390 characters: the connection cuts it before a
    // blank, and the pieces join again in the file.
    std::string record;
    while (record.size() < 11390) record += "2026-01-0" + std::to_string(record.size() % 10) + ", 17 ";
    record.resize(11390);
    Script s = Login({});
    Reply(&s, "+OK 1 28000\r\n");
    Reply(&s, "+OK\r\nFrom: a@b\r\n\r\n..stuffed\r\n.x\r\n" + longRun + ".\r\n" + longRun +
                  "..two\r\n" + record + "\r\nafter\r\n.\r\n");
    Reply(&s, "+OK deleted\r\n");
    ScriptedServer server(s);
    rz::ConnHandle handle = 0;
    ASSERT_EQ(Open(server, &handle, false), 0);
    std::string file = dir_ / "m.d";
    EXPECT_EQ(rz::Pop3Retrieve(handle, 1, file.c_str(), true), 0);
    EXPECT_EQ(ReadFileBytes(file), "From: a@b\r\n\r\n.stuffed\r\nx\r\n" + longRun + ".\r\n" + longRun +
                                       "..two\r\n" + record + "\r\nafter\r\n");
    ASSERT_FALSE(host_.percents.empty());
    EXPECT_EQ(host_.percents.front(), 0);
    EXPECT_EQ(host_.percents.back(), 100);
    EXPECT_EQ(rz::Pop3Delete(handle, 1), 0);  // the reply is DELE's own
    rz::DestroyConnection(handle, 0);
}

// Without UIDL the box entries are recognised by the identities read with TOP.
TEST_F(Pop3ClientTest, ReconcileWithoutUidlReadsEveryHead) {
    std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", dir_.path().c_str());
    plat::SetClockForTest(0x386E3D00);
    char* box = nullptr;
    std::string old = std::string("0000") + "386E3D00" + "0000<a@x>";
    std::string gone = std::string("0000") + "386E3D00" + "0000<gone@x>";
    ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", old.c_str()), 0);
    ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", gone.c_str()), 0);
    rz::TrackedFree(box);
    box = nullptr;

    Script s = Login({});
    Reply(&s, "+OK 2 300\r\n");                           // STAT
    Reply(&s, "+OK\r\n1 100\r\n2 200\r\n.\r\n");          // LIST
    Reply(&s, "-ERR UIDL not supported\r\n");            // UIDL
    IdentityExchange(&s, 1, "<a@x>");
    IdentityExchange(&s, 2, "<b@x>");
    ScriptedServer server(s);
    rz::ConnHandle handle = 0;
    ASSERT_EQ(rz::Pop3Open(&handle, server.HostPort().c_str(), "jan", "heslo", 0, &host_.window, nullptr,
                           kStatusMessage),
              0);
    // Four days later, with messages living three days.
    plat::SetClockForTest(0x386E3D00 + 4 * 86400);
    rz::Pop3EntryList list;
    uint32_t serverSize = 0, newCount = 0, newSize = 0;
    ASSERT_EQ(rz::ReconcileWithBox(handle, "srv", "jan", &list, &serverSize, &newCount, &newSize, 3), 0);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(serverSize, 300u);
    EXPECT_EQ(list[0].flags, RIVEZODE_POP3_RETRIEVED | RIVEZODE_POP3_DELETE);
    EXPECT_EQ(list[1].flags, 0);
    EXPECT_EQ(list[0].uidl, nullptr);
    EXPECT_STREQ(list[1].identity, "<b@x>");
    EXPECT_EQ(newCount, 1u);
    EXPECT_EQ(newSize, 200u);
    ASSERT_EQ(rz::GetPOP3BoxFileName(&box, "jan", "srv"), 0);
    EXPECT_EQ(ReadFileBytes(box), "SRV&jan\r\n" + old + "\r\n");  // the vanished message's entry is dropped
    rz::TrackedFree(box);
    list.Reset();
    rz::DestroyConnection(handle, 0);
    rz::CurrentCall()->queueFolder[0] = 0;
}

TEST_F(Pop3ClientTest, ListFailuresOfReconcile) {
    struct Case {
        const char* name;
        Script tail;
        int result;
    };
    Script statRefused, listRefused, listDropped;
    Reply(&statRefused, "-ERR no\r\n");
    Reply(&listRefused, "+OK 1 10\r\n");
    Reply(&listRefused, "-ERR no list\r\n");
    Reply(&listDropped, "+OK 1 10\r\n");
    Reply(&listDropped, "+OK\r\n1 10\r\n");
    listDropped.push_back(S::Reset());
    Case cases[] = {{"STAT refused", statRefused, 4}, {"LIST refused", listRefused, 4}, {"LIST dropped", listDropped, 4}};
    for (const Case& c : cases) {
        ScriptedServer server(Login(c.tail));
        rz::ConnHandle handle = 0;
        ASSERT_EQ(rz::Pop3Open(&handle, server.HostPort().c_str(), "jan", "heslo", 0, nullptr, nullptr, 0), 0);
        rz::Pop3EntryList list;
        ASSERT_TRUE(list.Allocate(1));  // what was held before is released, nothing handed out
        uint32_t serverSize = 9, newCount = 9, newSize = 9;
        EXPECT_EQ(rz::ReconcileWithBox(handle, "srv", "jan", &list, &serverSize, &newCount, &newSize, 3), c.result)
            << c.name;
        EXPECT_EQ(list.data(), nullptr) << c.name;
        EXPECT_EQ(list.count(), 0u) << c.name;
        rz::DestroyConnection(handle, 0);
    }
}

// A server without UIDL whose first message was deleted since the host's
// list: the bisection finds no unchanged leading message, every head is read
// again, and the host's marks follow their messages.
TEST_F(Pop3ClientTest, BisectionAfterTheFirstMessageWasDeleted) {
    POP3MessageEntry previous[3] = {};
    const char* ids[3] = {"<a@x>", "<b@x>", "<c@x>"};
    for (int i = 0; i < 3; ++i) {
        previous[i].number = i + 1;
        previous[i].size = 60;
        previous[i].identity = const_cast<char*>(ids[i]);
        previous[i].from = const_cast<char*>("f@x");
        std::string subject = std::string("s") + ids[i];
        previous[i].subject = rz::TrackedStrDup(subject.c_str());
    }
    previous[1].flags = RIVEZODE_POP3_RETRIEVE;
    previous[2].flags = RIVEZODE_POP3_DELETE;

    Script s = Login({});
    Reply(&s, "+OK 3 180\r\n");  // STAT: the same count as before
    IdentityExchange(&s, 3, "<d@x>");  // quick check: the last message differs
    Reply(&s, "+OK\r\n1 60\r\n2 60\r\n3 60\r\n.\r\n");
    Reply(&s, "-ERR no UIDL\r\n");
    IdentityExchange(&s, 3, "<d@x>");  // bisection: 3 changed
    IdentityExchange(&s, 1, "<b@x>");  // 1 changed: nothing unchanged
    IdentityExchange(&s, 2, "<c@x>");  // the rest is read
    ScriptedServer server(s);
    rz::ConnHandle handle = 0;
    ASSERT_EQ(rz::Pop3Open(&handle, server.HostPort().c_str(), "jan", "heslo", 0, nullptr, nullptr, 0), 0);
    rz::Pop3EntryList list;
    uint32_t serverSize = 0;
    ASSERT_EQ(rz::BuildServerList(handle, previous, 3, &list, &serverSize, "srv", "jan"), 0);
    ASSERT_EQ(list.count(), 3u);
    EXPECT_STREQ(list[0].identity, "<b@x>");
    EXPECT_STREQ(list[1].identity, "<c@x>");
    EXPECT_STREQ(list[2].identity, "<d@x>");
    EXPECT_STREQ(list[2].subject, "s<d@x>");
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list[i].number, i + 1);
    EXPECT_EQ(list[0].flags, RIVEZODE_POP3_RETRIEVE);
    EXPECT_EQ(list[1].flags, RIVEZODE_POP3_DELETE);
    EXPECT_EQ(list[2].flags, 0);
    server.WaitScriptsDone(2000);
    EXPECT_EQ(server.Received(),
              "USER jan\r\nPASS heslo\r\nSTAT\r\nLIST 3\r\nTOP 3 0\r\nLIST\r\nUIDL\r\nLIST 3\r\nTOP 3 0\r\n"
              "LIST 1\r\nTOP 1 0\r\nLIST 2\r\nTOP 2 0\r\n");
    list.Reset();
    for (auto& p : previous) rz::TrackedFree(p.subject);
    rz::DestroyConnection(handle, 0);
}

// Two messages with one identity on a server without UIDL, one of them
// gone since the host's list: the message left takes the marks of one
// previous entry only, the one at its own number, and the other entry's
// marks do not overwrite them.
TEST_F(Pop3ClientTest, AMessageTakesTheMarksOfOnePreviousEntryOnly) {
    struct Case {
        uint16_t first, second;  // the flags of previous entries 1 and 2
    } cases[] = {
        {RIVEZODE_POP3_RETRIEVE, 0},
        {0, RIVEZODE_POP3_RETRIEVE | RIVEZODE_POP3_DELETE},
    };
    for (const Case& c : cases) {
        POP3MessageEntry previous[2] = {};
        for (int i = 0; i < 2; ++i) {
            previous[i].number = i + 1;
            previous[i].size = 60;
            previous[i].identity = const_cast<char*>("<a@x>");
            previous[i].from = const_cast<char*>("f@x");
            previous[i].subject = const_cast<char*>("s<a@x>");
        }
        previous[0].flags = c.first;
        previous[1].flags = c.second;
        Script s = Login({});
        Reply(&s, "+OK 1 60\r\n");  // STAT: one message fewer
        Reply(&s, "+OK\r\n1 60\r\n.\r\n");
        Reply(&s, "-ERR no UIDL\r\n");
        IdentityExchange(&s, 1, "<a@x>");  // bisection: 1 unchanged
        ScriptedServer server(s);
        rz::ConnHandle handle = 0;
        ASSERT_EQ(rz::Pop3Open(&handle, server.HostPort().c_str(), "jan", "heslo", 0, nullptr, nullptr, 0), 0);
        rz::Pop3EntryList list;
        uint32_t serverSize = 0;
        ASSERT_EQ(rz::BuildServerList(handle, previous, 2, &list, &serverSize, "srv", "jan"), 0);
        ASSERT_EQ(list.count(), 1u);
        EXPECT_STREQ(list[0].identity, "<a@x>");
        EXPECT_EQ(list[0].flags, c.first) << "flags " << c.first << ", " << c.second;
        list.Reset();
        rz::DestroyConnection(handle, 0);
    }
}

// A fresh list reads every head.  A server that announces PIPELINING gets
// the LIST and TOP of the next heads before it answers the first ones (the
// script reads all six commands first; a client waiting for replies would
// stall until the pump interrupts it).  When one head is refused, the
// reading ends with 2 as it would one head at a time, the head already
// asked for after it is read and thrown away, and QUIT gets its own reply.
TEST_F(Pop3ClientTest, HeadsGoOutAheadOnAPipeliningServer) {
    struct Case {
        const char* name;
        std::string second;  // the replies to LIST 2 and TOP 2 0
        int result;
    } cases[] = {
        {"all heads", "+OK 2 60\r\n+OK\r\nMessage-ID: <b@x>\r\nFrom: f@x\r\nSubject: s<b@x>\r\n\r\n.\r\n", 0},
        {"second refused", "+OK 2 60\r\n-ERR no TOP\r\n", 2},
    };
    for (const Case& c : cases) {
        Script s = Login({});
        Reply(&s, "+OK 3 180\r\n");
        Reply(&s, "+OK\r\n1 60\r\n2 60\r\n3 60\r\n.\r\n");
        Reply(&s, "-ERR no UIDL\r\n");
        Reply(&s, "+OK\r\nTOP\r\nPIPELINING\r\n.\r\n");
        for (int i = 0; i < 5; ++i) s.push_back(S::ReadLine());
        std::string heads;
        for (const char* id : {"<a@x>", "", "<c@x>"}) {
            if (*id == 0) {
                heads += c.second;
                continue;
            }
            heads += std::string("+OK 1 60\r\n+OK\r\nMessage-ID: ") + id + "\r\nFrom: f@x\r\nSubject: s" + id +
                     "\r\n\r\n.\r\n";
        }
        Reply(&s, heads);
        Reply(&s, "+OK bye\r\n");
        ScriptedServer server(s);
        host_.onPump = [this] {
            if (host_.pumps > 5) rz::InterruptionFlag = 1;
        };
        rz::ConnHandle handle = 0;
        ASSERT_EQ(Open(server, &handle, false), 0) << c.name;
        rz::Pop3EntryList list;
        uint32_t serverSize = 0;
        EXPECT_EQ(rz::BuildServerList(handle, nullptr, 0, &list, &serverSize, "srv", "jan"), c.result)
            << c.name;
        if (c.result == 0) {
            ASSERT_EQ(list.count(), 3u) << c.name;
            EXPECT_STREQ(list[0].identity, "<a@x>");
            EXPECT_STREQ(list[1].identity, "<b@x>");
            EXPECT_STREQ(list[2].identity, "<c@x>");
            EXPECT_STREQ(list[2].subject, "s<c@x>");
        } else {
            EXPECT_EQ(list.data(), nullptr) << c.name;
        }
        EXPECT_EQ(rz::Pop3Quit(handle), 0) << c.name;
        host_.onPump = nullptr;
        server.WaitScriptsDone(2000);
        EXPECT_EQ(server.Received(),
                  "USER jan\r\nPASS heslo\r\nSTAT\r\nLIST\r\nUIDL\r\nCAPA\r\n"
                  "LIST 1\r\nTOP 1 0\r\nLIST 2\r\nTOP 2 0\r\nLIST 3\r\nTOP 3 0\r\nQUIT\r\n")
            << c.name;
        list.Reset();
    }
}

// An unchanged server (same count, same last UIDL) costs one STAT and one
// UIDL: the previous entries come back with their flags.
TEST_F(Pop3ClientTest, UnchangedServerReturnsThePreviousList) {
    POP3MessageEntry previous[2] = {};
    previous[0] = {10, 1, RIVEZODE_POP3_RETRIEVED, const_cast<char*>("U1"), const_cast<char*>("<a>"), nullptr, nullptr, 5};
    previous[1] = {20, 2, RIVEZODE_POP3_DELETE, const_cast<char*>("U2"), const_cast<char*>("<b>"),
                   const_cast<char*>("f"), const_cast<char*>("s"), 6};
    Script s = Login({});
    Reply(&s, "+OK 2 30\r\n");
    Reply(&s, "+OK 2 U2\r\n");
    ScriptedServer server(s);
    rz::ConnHandle handle = 0;
    ASSERT_EQ(rz::Pop3Open(&handle, server.HostPort().c_str(), "jan", "heslo", 0, nullptr, nullptr, 0), 0);
    rz::Pop3EntryList list;
    uint32_t serverSize = 0;
    ASSERT_EQ(rz::BuildServerList(handle, previous, 2, &list, &serverSize, "srv", "jan"), 0);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list[1].flags, RIVEZODE_POP3_DELETE);
    EXPECT_EQ(list[1].size, 20u);
    EXPECT_EQ(list[1].date, 6u);
    EXPECT_STREQ(list[1].subject, "s");
    EXPECT_STREQ(list[1].uidl, "U2");  // kept, so that the box matching can use it
    EXPECT_STREQ(list[0].identity, "<a>");
    server.WaitScriptsDone(2000);
    EXPECT_EQ(server.Received(), "USER jan\r\nPASS heslo\r\nSTAT\r\nUIDL 2\r\n");
    list.Reset();
    rz::DestroyConnection(handle, 0);
}

// A changed server with UIDLs: entries whose UIDL the previous list knows
// take its details without a TOP, only the new message's head is read, and
// the host's marks follow their messages to their new numbers.
TEST_F(Pop3ClientTest, ChangedServerWithUidlsReadsOnlyNewHeads) {
    POP3MessageEntry previous[2] = {};
    previous[0] = {10, 1, RIVEZODE_POP3_DELETE, const_cast<char*>("UA"), const_cast<char*>("<a>"),
                   const_cast<char*>("fa"), const_cast<char*>("sa"), 5};
    previous[1] = {20, 2, RIVEZODE_POP3_RETRIEVE, const_cast<char*>("UB"), const_cast<char*>("<b>"),
                   const_cast<char*>("fb"), const_cast<char*>("sb"), 6};
    Script s = Login({});
    Reply(&s, "+OK 3 90\r\n");
    Reply(&s, "+OK\r\n1 20\r\n2 60\r\n3 10\r\n.\r\n");
    Reply(&s, "+OK\r\n1 UB\r\n2 UC\r\n3 UA\r\n.\r\n");
    IdentityExchange(&s, 2, "<c>");
    ScriptedServer server(s);
    rz::ConnHandle handle = 0;
    ASSERT_EQ(rz::Pop3Open(&handle, server.HostPort().c_str(), "jan", "heslo", 0, nullptr, nullptr, 0), 0);
    rz::Pop3EntryList list;
    uint32_t serverSize = 0;
    ASSERT_EQ(rz::BuildServerList(handle, previous, 2, &list, &serverSize, "srv", "jan"), 0);
    ASSERT_EQ(list.count(), 3u);
    EXPECT_EQ(serverSize, 90u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list[i].number, i + 1);
    EXPECT_STREQ(list[0].identity, "<b>");
    EXPECT_STREQ(list[0].subject, "sb");
    EXPECT_EQ(list[0].date, 6u);
    EXPECT_EQ(list[0].flags, RIVEZODE_POP3_RETRIEVE);
    EXPECT_STREQ(list[1].identity, "<c>");
    EXPECT_STREQ(list[1].uidl, "UC");
    EXPECT_EQ(list[1].flags, 0);
    EXPECT_STREQ(list[2].identity, "<a>");
    EXPECT_EQ(list[2].size, 10u);
    EXPECT_EQ(list[2].flags, RIVEZODE_POP3_DELETE);
    server.WaitScriptsDone(2000);
    EXPECT_EQ(server.Received(), "USER jan\r\nPASS heslo\r\nSTAT\r\nLIST\r\nUIDL\r\nLIST 2\r\nTOP 2 0\r\n");
    list.Reset();
    rz::DestroyConnection(handle, 0);
}

// Every way out of the login, and of a session ended with QUIT, leaves no
// connection and no tracked memory behind.
TEST_F(Pop3ClientTest, EveryWayOutOfTheLoginLeavesNothingBehind) {
    struct Case {
        const char* name;
        Script script;
        bool apop;
        bool starttls;
        const char* user;
        int code;
    } cases[] = {
        {"no greeting", {S::Close()}, false, false, "jan", rz::kSessionLost},
        {"negative greeting", {S::Send("-ERR busy\r\n")}, false, false, "jan", rz::kSessionNotReady},
        {"no APOP timestamp", {S::Send("+OK ready\r\n")}, true, false, "jan", rz::kSessionNoApop},
        {"STLS refused", {S::Send("+OK ready\r\n"), S::ReadLine(), S::Send("-ERR no TLS here\r\n")}, false, true,
         "jan", rz::kSessionNotReady},
        {"line break in the user", {S::Send("+OK ready\r\n")}, false, false, "jan\r\nDELE 1",
         rz::kSessionLoginRefused},
        {"user refused", {S::Send("+OK\r\n"), S::ReadLine(), S::Send("-ERR who?\r\n")}, false, false, "jan",
         rz::kSessionLoginRefused},
        {"dropped after USER", {S::Send("+OK\r\n"), S::ReadLine(), S::Close()}, false, false, "jan",
         rz::kSessionLost},
        {"accepted, then QUIT", Login({S::ReadLine(), S::Send("+OK bye\r\n")}), false, false, "jan",
         rz::kSessionOk},
    };
    for (Case& c : cases) {
        ScriptedServer server(c.script);
        std::string name = (c.starttls ? "starttls://" : "") + server.HostPort();
        rz::ConnHandle handle = 0;
        {
            TrackingBalance balance;
            int code = rz::Pop3Open(&handle, name.c_str(), c.user, "heslo", c.apop, &host_.window, nullptr,
                                    kStatusMessage);
            EXPECT_EQ(code, c.code) << c.name;
            if (code == rz::kSessionOk) EXPECT_EQ(rz::Pop3Quit(handle), rz::kQuitConfirmed) << c.name;
            EXPECT_EQ(balance.Held(), "blocks 0, files 0") << c.name;
        }
        EXPECT_EQ(rz::ConnectionOf(handle), nullptr) << c.name;
    }
}

// The list building and the reconciliation release their list on every
// way out after it was made (and hand out none), and a built list is
// released whole with its owner.
TEST_F(Pop3ClientTest, EveryWayOutOfTheListBuildingReleasesTheList) {
    Script statRefused, listRefused, listDropped, uidlDropped, headRefused, built;
    Reply(&statRefused, "-ERR no\r\n");
    Reply(&listRefused, "+OK 2 10\r\n");
    Reply(&listRefused, "-ERR no list\r\n");
    Reply(&listDropped, "+OK 2 10\r\n");
    Reply(&listDropped, "+OK\r\n1 5\r\n");
    listDropped.push_back(S::Reset());
    Reply(&uidlDropped, "+OK 2 10\r\n");
    Reply(&uidlDropped, "+OK\r\n1 5\r\n2 5\r\n.\r\n");
    Reply(&uidlDropped, "+OK\r\n1 U1\r\n");
    uidlDropped.push_back(S::Reset());
    Reply(&headRefused, "+OK 2 10\r\n");
    Reply(&headRefused, "+OK\r\n1 5\r\n2 5\r\n.\r\n");
    Reply(&headRefused, "+OK\r\n1 U1\r\n2 U2\r\n.\r\n");
    Reply(&headRefused, "+OK\r\nTOP\r\n.\r\n");  // CAPA: no pipelining
    Reply(&headRefused, "+OK 1 5\r\n");
    Reply(&headRefused, "-ERR no TOP\r\n");
    Reply(&built, "+OK 2 10\r\n");
    Reply(&built, "+OK\r\n1 5\r\n2 5\r\n.\r\n");
    Reply(&built, "+OK\r\n1 U1\r\n2 U2\r\n.\r\n");
    Reply(&built, "+OK\r\nTOP\r\n.\r\n");  // CAPA: no pipelining
    IdentityExchange(&built, 1, "<a@x>");
    IdentityExchange(&built, 2, "<b@x>");
    struct Case {
        const char* name;
        Script tail;
        bool reconcile;
        int result;
    } cases[] = {
        {"STAT refused", statRefused, false, rz::kListUnusable},
        {"LIST refused", listRefused, false, rz::kListUnusable},
        {"LIST dropped", listDropped, false, rz::kListLost},
        {"UIDL dropped", uidlDropped, false, rz::kListLost},
        {"head refused", headRefused, false, rz::kListUnusable},
        {"built", built, false, rz::kListBuilt},
        {"reconcile: STAT refused", statRefused, true, rz::kReconcileListFailed},
        {"reconcile: LIST refused", listRefused, true, rz::kReconcileListFailed},
        {"reconcile: LIST dropped", listDropped, true, rz::kReconcileListFailed},
        {"reconcile: UIDL dropped", uidlDropped, true, rz::kReconcileListFailed},
    };
    for (const Case& c : cases) {
        ScriptedServer server(Login(c.tail));
        rz::ConnHandle handle = 0;
        ASSERT_EQ(rz::Pop3Open(&handle, server.HostPort().c_str(), "jan", "heslo", 0, nullptr, nullptr, 0), 0)
            << c.name;
        {
            TrackingBalance balance;
            {
                rz::Pop3EntryList list;
                uint32_t serverSize = 0, newCount = 0, newSize = 0;
                int result = c.reconcile ? rz::ReconcileWithBox(handle, "srv", "jan", &list, &serverSize, &newCount,
                                                                &newSize, 3)
                                         : rz::BuildServerList(handle, nullptr, 0, &list, &serverSize, "srv", "jan");
                EXPECT_EQ(result, c.result) << c.name;
                EXPECT_EQ(list.empty(), result != 0) << c.name;
                if (result == 0) {
                    ASSERT_EQ(list.count(), 2u) << c.name;
                    EXPECT_STREQ(list[1].identity, "<b@x>") << c.name;
                    EXPECT_GT(balance.BlocksHeld(), 0) << c.name;
                }
            }
            EXPECT_EQ(balance.Held(), "blocks 0, files 0") << c.name;
        }
        rz::DestroyConnection(handle, 0);
    }
}

TEST(Pop3EntryList, MakesHandsOverAndReleasesWholeLists) {
    rztest::TrackingBalance balance;
    {
        rz::Pop3EntryList list;
        EXPECT_FALSE(list.Allocate(0));
        EXPECT_FALSE(list.Allocate(0x7FFFFFFFu / sizeof(POP3MessageEntry) + 1));  // more than 2 GiB
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(balance.BlocksHeld(), 0);

        ASSERT_TRUE(list.Allocate(3));
        EXPECT_EQ(list.count(), 3u);
        for (const POP3MessageEntry& e : list) {
            EXPECT_EQ(e.uidl, nullptr);
            EXPECT_EQ(e.flags, 0);
        }
        list[0].uidl = rz::TrackedStrDup("U1");
        list[2].subject = rz::TrackedStrDup("s");
        EXPECT_EQ(balance.BlocksHeld(), 3);

        rz::Pop3EntryList moved(std::move(list));
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(moved.count(), 3u);
        ASSERT_TRUE(moved.Allocate(1));  // the list held before is released whole
        EXPECT_EQ(balance.BlocksHeld(), 1);

        uint32_t count = 9;
        POP3MessageEntry* handed = moved.Release(&count);
        EXPECT_EQ(count, 1u);
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(balance.BlocksHeld(), 1);  // the caller's now
        rz::Pop3EntryList adopted(handed, count);
        EXPECT_EQ(adopted.data(), handed);
    }
    EXPECT_EQ(balance.Held(), "blocks 0, files 0");
}

TEST(BoxEntryAge, DaysToLiveCountsWholeDaysAndTheFutureIsDue) {
    const uint32_t now = 0x50000000;
    struct Case {
        int64_t age;  // seconds
        int32_t days;
        bool due;
    } cases[] = {
        {3 * 86400, 3, false}, {4 * 86400 - 1, 3, false}, {4 * 86400, 3, true}, {0, 0, false},
        {-86399, 3, false},    {-86400, 3, true},         {60LL * 365 * 86400, 32767, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rz::BoxEntryExpired(static_cast<uint32_t>(now - c.age), now, c.days), c.due) << c.age;
}

}  // namespace
}  // namespace rztest
