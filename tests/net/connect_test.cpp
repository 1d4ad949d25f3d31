// Opening connections: the table, name and address forms, service numbers,
// lookups through the fixed host table, refused and unknown targets, the
// status texts, and closing.

#include <dirent.h>
#include <netinet/in.h>

#include <string>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "net/connection.h"
#include "net/socks.h"
#include "net_helpers.h"
#include "platform/lookup.h"
#include "platform/sockets.h"
#include "support/scripted_server.h"

using rztest::ScriptStep;

namespace {

// Drives rz::Connect and the calls around it, and checks the result code, the fields left on the
// connection and the status texts caught by the recording window. The fixture starts the socket
// layer and installs the host table before each test and destroys every slot afterwards, so many
// tests leave their connections open. Names are resolved through the hidden window that
// NewConnection makes; a connect to a dotted address can pass nullptr in its place. Scripted
// servers on loopback play the other end, mostly reached by a port suffix in the host text.
class Connecting : public rztest::NetTest {
protected:
    rz::Connection* NewConnection() {
        rz::Connection* c = rz::CreateConnection(&host_.window, nullptr, rztest::kStatusMessage);
        EXPECT_NE(c, nullptr);
        // Google Test's ASSERT macros cannot be used in a function that returns a value, so a full
        // table is recorded here and the nullptr still goes back to the test.
        if (c != nullptr) {
            EXPECT_EQ(rz::CreateHiddenWindow(c), 0);
        }
        return c;
    }
    // Builds an expected status text. The arguments are passed in the fixed order string, string,
    // number, and a format that uses fewer ignores the rest: the lookup text takes only a.
    static std::string Text(const char* format, const std::string& a, const std::string& b = "",
                            int n = 0) {
        char buffer[512];
        snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str(), n);
        return buffer;
    }
};

TEST_F(Connecting, TableTakesLowestFreeSlotAndRefusesTheHundredAndFirst) {
    rz::Connection* all[rz::kConnectionSlots];
    for (int i = 0; i < rz::kConnectionSlots; ++i) {
        all[i] = rz::CreateConnection(nullptr, nullptr, 0);
        ASSERT_NE(all[i], nullptr);
        // Handles count up with the loop because each new connection gets the lowest free slot,
        // here the next one.
        EXPECT_EQ(all[i]->handle, i);
        EXPECT_EQ(all[i]->socket, -1);
        EXPECT_EQ(rz::ConnectionOf(static_cast<rz::ConnHandle>(i)), all[i]);
    }
    EXPECT_EQ(rz::CreateConnection(nullptr, nullptr, 0), nullptr);
    // 42 is freed before 7, so a table that reused slots in the order they came free would hand
    // out 42 next; the lowest free slot is 7.
    EXPECT_EQ(rz::DestroyConnection(42, 0), 0);
    EXPECT_EQ(rz::DestroyConnection(7, 0), 0);
    EXPECT_EQ(rz::ConnectionOf(7), nullptr);
    rz::Connection* again = rz::CreateConnection(nullptr, nullptr, 9);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->handle, 7);
    EXPECT_EQ(again->statusMessage, 9u);
    // Empty and out-of-range slots.
    EXPECT_EQ(rz::DestroyConnection(42, 0), 0);
    // Destroying gives 0 for these as well as for a live slot. NetTest::TearDown relies on that
    // when it walks all indexes without asking which are in use.
    EXPECT_EQ(rz::DestroyConnection(100, 0), 0);
    EXPECT_EQ(rz::DestroyConnection(65535, 0), 0);
    EXPECT_EQ(rz::ConnectionOf(100), nullptr);
}

TEST_F(Connecting, NameThroughLookupWithPortSuffix) {
    rztest::ScriptedServer server({ScriptStep::Send("+OK hi\r\n")});
    rz::Connection* c = NewConnection();
    std::string host = "mail.test:" + std::to_string(server.port());
    // kResolveAddress has the address worked out from the host text. The server listens on the
    // port in the suffix, so the connect succeeds only if the suffix overrides both pop3 and the
    // default 110.
    ASSERT_EQ(rz::Connect(c, host.c_str(), rz::kResolveAddress, "pop3", 110, c->hiddenWindow),
              rz::kConnectOk);
    EXPECT_EQ(c->connected, 1);
    EXPECT_NE(c->connectTime, 0u);
    // The name is kept as the caller gave it, suffix included, and the status texts show it that
    // way too.
    EXPECT_STREQ(c->hostName, host.c_str());
    EXPECT_STREQ(c->serviceName, "pop3");
    char line[512];
    ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
    EXPECT_STREQ(line, "+OK hi");
    ASSERT_EQ(host_.texts.size(), 3u);
    EXPECT_EQ(host_.texts[0], Text(CZ("Hledám '%s'..."), host));
    EXPECT_EQ(host_.texts[1], Text(CZ("Připojuji se na '%s' (%s:%d) ..."), host, "127.0.0.1", server.port()));
    EXPECT_EQ(host_.texts[2], Text(CZ("Spojení s '%s' (%s:%d) navázáno."), host, "127.0.0.1", server.port()));
}

TEST_F(Connecting, DottedAddressAndNumericServiceNeedNoLookup) {
    // The three connects below all go to this one server.
    rztest::ScriptedServer server({}, 3);
    std::string port = std::to_string(server.port());
    // No lookup channel at all: nothing may need one.
    rz::Connection* c = rz::CreateConnection(&host_.window, nullptr, rztest::kStatusMessage);
    // A service made of digits is taken as the port itself, so a default port of 0 does no harm.
    ASSERT_EQ(rz::Connect(c, "127.0.0.1", rz::kResolveAddress, port.c_str(), 0, nullptr), rz::kConnectOk);
    EXPECT_FALSE(host_.Saw(Text(CZ("Hledám '%s'..."), "127.0.0.1")));
    // The lookup text is missing, which leaves only connecting and connected.
    EXPECT_EQ(host_.texts.size(), 2u);
    rz::DestroyConnection(c->handle, 0);
    // An address given by the caller: the host text is only shown.
    c = rz::CreateConnection(nullptr, nullptr, 0);
    // "shown.only" is not in the host table, so this succeeds only if the given address is used
    // and the name is not looked up. The address is in network byte order.
    ASSERT_EQ(rz::Connect(c, "shown.only", htonl(INADDR_LOOPBACK), port.c_str(), 0, nullptr), rz::kConnectOk);
    EXPECT_STREQ(c->hostName, "shown.only");
    rz::DestroyConnection(c->handle, 0);
    // "127.0.0.1:port" with a service that does not exist: the suffix wins.
    c = rz::CreateConnection(nullptr, nullptr, 0);
    // With an address of 0 the host text is read as well, just as with kResolveAddress.
    ASSERT_EQ(rz::Connect(c, ("127.0.0.1:" + port).c_str(), 0, "rz-no-such-service", 0, nullptr),
              rz::kConnectOk);
}

TEST_F(Connecting, UnknownServiceFallsBackToDefaultPortOrGives3) {
    rztest::ScriptedServer server({});
    rz::Connection* c = NewConnection();
    // The default port of 0 means there is nothing to fall back on. The host is a dotted address,
    // so the failure can only come from the service.
    EXPECT_EQ(rz::Connect(c, "127.0.0.1", rz::kResolveAddress, "rz-no-such-service", 0, c->hiddenWindow),
              rz::kConnectServiceUnknown);
    EXPECT_NE(c->lastError, 0);
    EXPECT_EQ(c->socket, -1);
    // The same connection is used again after its failure: the unknown service now gives way to
    // the default port, and a success sets lastError back to 0.
    EXPECT_EQ(rz::Connect(c, "127.0.0.1", rz::kResolveAddress, "rz-no-such-service", server.port(),
                          c->hiddenWindow),
              rz::kConnectOk);
    EXPECT_EQ(c->lastError, 0);
}

TEST_F(Connecting, UnknownHostGives2WithTheResolverCode) {
    struct Case {
        // The first and third names are absent from the host table, while broken.test is listed
        // there with an error code of its own. The third shows that a port suffix does not change
        // the code reported.
        const char* host;
        int lastError;
    } cases[] = {{"nosuch.test", rz::kErrHostNotFound}, {"broken.test", rz::kErrNoRecovery},
                 {"nosuch.test:2525", rz::kErrHostNotFound}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host);
        rz::Connection* c = NewConnection();
        EXPECT_EQ(rz::Connect(c, k.host, rz::kResolveAddress, "pop3", 110, c->hiddenWindow),
                  rz::kConnectHostUnknown);
        EXPECT_EQ(c->lastError, k.lastError);
        EXPECT_EQ(c->connected, 0);
        // The recorded texts pile up over the cases; the closing quote in the format keeps
        // nosuch.test apart from nosuch.test:2525.
        EXPECT_TRUE(host_.Saw(Text(CZ("Hledám '%s'..."), k.host)));
        rz::DestroyConnection(c->handle, 0);
    }
    // Without a lookup channel a name cannot be resolved.
    rz::Connection* c = rz::CreateConnection(nullptr, nullptr, 0);
    // mail.test is in the host table, so it is the missing window that makes this fail.
    EXPECT_EQ(rz::Connect(c, "mail.test", 0, "110", 0, nullptr), rz::kConnectHostUnknown);
    EXPECT_EQ(rz::Connect(nullptr, "mail.test", 0, "110", 0, nullptr), rz::kConnectNoSocket);
}

// The system's own resolver, asynchronously, for a name every system knows
// without asking DNS.
TEST_F(Connecting, SystemResolverFindsLocalhost) {
    // Removes the table that SetUp installed, so that the lookup reaches the system's resolver.
    plat::SetHostTableForTest(nullptr, 0);
    rztest::ScriptedServer server({ScriptStep::Send("+OK local\r\n")});
    rz::Connection* c = NewConnection();
    std::string host = "localhost:" + std::to_string(server.port());
    int code = rz::Connect(c, host.c_str(), rz::kResolveAddress, "pop3", 110, c->hiddenWindow);
    // Only an unresolved name skips the test; every other failure still counts against it at the
    // next check.
    if (code == rz::kConnectHostUnknown) GTEST_SKIP() << "this system cannot resolve localhost";
    ASSERT_EQ(code, rz::kConnectOk) << "lastError " << c->lastError;
    char line[512];
    ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
    EXPECT_STREQ(line, "+OK local");
}

TEST_F(Connecting, RefusedConnectGives5With10061) {
    // Nothing listens on this port, so loopback refuses the connect at once instead of letting it
    // time out.
    uint16_t port = rztest::FreeLoopbackPort();
    rz::Connection* c = NewConnection();
    std::string host = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(rz::Connect(c, host.c_str(), rz::kResolveAddress, "pop3", 110, c->hiddenWindow),
              rz::kConnectFailed);
    // The socket is closed and back to -1, but the code stays on the connection for the caller to
    // turn into text.
    EXPECT_EQ(c->lastError, rz::kErrRefused);
    EXPECT_EQ(c->socket, -1);
    EXPECT_EQ(c->connected, 0);
    char text[256];
    EXPECT_STREQ(rz::ErrorText(text, c->lastError), "Winsock: Connection refused");
}

TEST_F(Connecting, StatusTextsAndProgress) {
    rz::Connection* c = rz::CreateConnection(&host_.window, nullptr, rztest::kStatusMessage);
    rz::ReportConnStatus(c, "a %d", 1);
    // The prefix is a setting of the current call, not of the connection. While it is on, the
    // handle is put in front: for handle 0 the text becomes "[0] b x".
    rz::CurrentCall()->connStatusPrefix = 1;
    rz::ReportConnStatus(c, "b %s", "x");
    rz::CurrentCall()->connStatusPrefix = 0;
    rz::ReportProgress(c, 0x10000, 42);
    c->lastError = rz::kErrTimedOut;
    rz::ReportConnError(c);
    c->lastError = rz::kErrHostNotFound;  // not the connection's fault
    rz::ReportConnError(c);
    // The flag silences texts and progress alike, so neither "silenced" nor the 7 may be recorded.
    // It has to be cleared again, or the long text below would be lost too.
    rz::InterruptionFlag = 1;
    rz::ReportConnStatus(c, "silenced");
    rz::ReportProgress(c, 0, 7);
    rz::InterruptionFlag = 0;
    rz::ReportConnStatus(nullptr, "nobody");
    // Longer than a status text can be: 8191 characters get through, which with the terminator
    // makes 8192 bytes, and the rest is cut off.
    std::string longText(9000, 'y');
    rz::ReportConnStatus(c, "%s", longText.c_str());
    // Seven reports were made with this window's connection or none, and four arrive: the host
    // lookup error, the silenced text and the one without a connection are dropped.
    ASSERT_EQ(host_.texts.size(), 4u);
    EXPECT_EQ(host_.texts[0], "a 1");
    EXPECT_EQ(host_.texts[1], "[" + std::to_string(c->handle) + "] b x");
    EXPECT_EQ(host_.texts[2], "Chyba: Winsock: Connection timed out");
    EXPECT_EQ(host_.texts[3], std::string(8191, 'y'));
    EXPECT_EQ(host_.percents, std::vector<int>{42});
    // A connection without a window stays silent.
    rz::Connection* quiet = rz::CreateConnection(nullptr, nullptr, 0);
    rz::ReportConnStatus(quiet, "x");
    EXPECT_EQ(host_.texts.size(), 4u);
}

TEST_F(Connecting, StopSocketsClosesEveryConnection) {
    rztest::ScriptedServer server({});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    // A second slot that has no socket, since stopping must empty unconnected slots as well as
    // open ones.
    rz::CreateConnection(nullptr, nullptr, 0);
    rz::StopSockets();
    EXPECT_EQ(rz::SocketsAvailable, 0);
    for (int i = 0; i < rz::kConnectionSlots; ++i)
        EXPECT_EQ(rz::ConnectionOf(static_cast<rz::ConnHandle>(i)), nullptr);
    // The layer can be started again after a stop, and starting it while it runs also gives 1.
    EXPECT_EQ(rz::StartSockets(), 1);
    EXPECT_EQ(rz::SocketsAvailable, 1);
    EXPECT_EQ(rz::StartSockets(), 1);
}

TEST_F(Connecting, LocalHostNameIsComputedOnce) {
    const char* name = rz::LocalHostName();
    ASSERT_NE(name, nullptr);
    EXPECT_GT(strlen(name), 0u);
    // Compares the pointers, not the text: the second call must return the same storage.
    EXPECT_EQ(rz::LocalHostName(), name);
    // The cast is needed because isalnum is undefined for a negative char, which a byte above 127
    // can be.
    for (const char* p = name; *p; ++p) EXPECT_TRUE(isalnum(static_cast<unsigned char>(*p)) || strchr("-_.", *p));
}

// Counts the entries of the process's descriptor folder. The two dot entries and the descriptor
// opendir itself holds are counted too, but equally in each call, so two results can be compared.
// Gives 0 if the folder cannot be opened.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Every way a connection can fail, and a connection opened twice, closes
// what it opened: no descriptor stays behind.
TEST_F(Connecting, FailuresLeaveNoDescriptorOpen) {
    // Taken before the block, whose end destroys the scripted servers, so their own sockets are
    // gone again by the second count.
    const int before = OpenDescriptors();
    {
        // The length is given because the reply starts with a zero byte, which would otherwise end
        // the string. 0x5b is 91, the SOCKS4 code for a rejected request, and the six zeros fill
        // the reply up to 8 bytes.
        const std::string socksReply91 = std::string("\0\x5b", 2) + std::string(6, '\0');
        rztest::ScriptedServer target({}, 2);
        // A SOCKS4 request with an empty user name is 9 bytes: 8 fixed ones and the terminator of
        // the name.
        rztest::ScriptedServer socks({ScriptStep::Read(9), ScriptStep::Send(socksReply91)});
        rztest::ScriptedServer socksCloses({ScriptStep::Read(9), ScriptStep::Close()});
        const std::string targetHost = "127.0.0.1:" + std::to_string(target.port());
        const std::string refusedHost = "127.0.0.1:" + std::to_string(rztest::FreeLoopbackPort());
        rz::Connection* c = NewConnection();
        EXPECT_EQ(rz::Connect(c, refusedHost.c_str(), 0, "pop3", 110, nullptr), rz::kConnectFailed);
        EXPECT_EQ(rz::Connect(c, "nosuch.test", 0, "pop3", 110, nullptr), rz::kConnectHostUnknown);
        EXPECT_EQ(rz::Connect(c, targetHost.c_str(), 0, "pop3", 110, nullptr), rz::kConnectOk);
        // Connecting again while the first socket is still open must close that one, or the count
        // at the end is one too high.
        EXPECT_EQ(rz::Connect(c, targetHost.c_str(), 0, "pop3", 110, nullptr), rz::kConnectOk);
        // The three proxy failures have different codes: nobody listening is unreachable, a reply
        // of 91 is a failed connect, and a close without a reply is broken.
        ASSERT_EQ(rz::InitSocks("127.0.0.1", rztest::FreeLoopbackPort()), 1);
        EXPECT_EQ(rz::Connect(c, targetHost.c_str(), 0, "pop3", 110, nullptr), rz::kConnectSocksUnreachable);
        ASSERT_EQ(rz::InitSocks("127.0.0.1", socks.port()), 1);
        EXPECT_EQ(rz::Connect(c, targetHost.c_str(), 0, "pop3", 110, nullptr), rz::kConnectFailed);
        ASSERT_EQ(rz::InitSocks("127.0.0.1", socksCloses.port()), 1);
        EXPECT_EQ(rz::Connect(c, targetHost.c_str(), 0, "pop3", 110, nullptr), rz::kConnectSocksBroken);
        // Turns the proxy off again.
        rz::InitSocks(nullptr, 0);
        EXPECT_EQ(c->socket, -1);
        rz::DestroyConnection(c->handle, 0);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
