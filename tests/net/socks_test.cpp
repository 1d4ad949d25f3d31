// SOCKS 4 against a scripted server: the request bytes, each reply code, a
// reply split by the network, and failures before the reply.

#include <netinet/in.h>

#include <string>

#include "common/cp1250.h"
#include "net/connection.h"
#include "net/socks.h"
#include "net_helpers.h"
#include "support/scripted_server.h"

using rztest::Script;
using rztest::ScriptStep;

namespace {

// Plays the SOCKS server with short scripts and checks what the client makes of each answer. Reply
// builds the 8 answer bytes: a zero, the code, then six zeros, the first with an explicit length
// because "\0" alone would give an empty string. ConnectThrough points the SOCKS setting at a
// fresh scripted server, connects to mail.test through it and hands back code and connection. The
// tests vary the script, and the last two use InitSocks directly.
std::string Reply(int code) { return std::string("\0", 1) + static_cast<char>(code) + std::string(6, '\0'); }

class Socks : public rztest::NetTest {
protected:
    // Returns Connect's code and leaves the connection to the caller through out, also after a
    // failure, so its error and socket can be checked. A script that grants the request must also
    // send the line "+OK through socks", because success is followed by a read here.
    int ConnectThrough(const Script& script, uint16_t targetPort, rz::Connection** out,
                       std::string* request = nullptr) {
        rztest::ScriptedServer socks(script);
        EXPECT_EQ(rz::InitSocks("127.0.0.1", socks.port()), 1);
        rz::Connection* c = rz::CreateConnection(&host_.window, nullptr, rztest::kStatusMessage);
        rz::CreateHiddenWindow(c);
        std::string target = "mail.test:" + std::to_string(targetPort);
        int code = rz::Connect(c, target.c_str(), 0, "pop3", 110, c->hiddenWindow);
        if (request != nullptr) {
            // Received is read after the script has run, so that the request bytes are complete
            // when they are compared.
            socks.WaitScriptsDone(5000);
            *request = socks.Received();
        }
        *out = c;
        if (code == rz::kConnectOk) {
            // Keep talking before the scripted server goes away.
            char line[512];
            EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 1);
            EXPECT_STREQ(line, "+OK through socks");
        }
        return code;
    }
};

TEST_F(Socks, ReplyCodesBecomeConnectCodes) {
    // 90, the granting code, is tested separately. 99, 0 and 255 stand for codes without a meaning
    // of their own; 255 also covers a byte that is negative where char is signed.
    const struct {
        int reply, code;
    } cases[] = {{91, rz::kConnectFailed}, {92, rz::kConnectSocksNoIdentd}, {93, rz::kConnectSocksOtherId},
                 {99, rz::kConnectSocksUnknown}, {0, rz::kConnectSocksUnknown}, {255, rz::kConnectSocksUnknown}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reply);
        rz::Connection* c = nullptr;
        // The request is 9 bytes long: 8 fixed ones and the zero that ends an empty user id.
        EXPECT_EQ(ConnectThrough({ScriptStep::Read(9), ScriptStep::Send(Reply(k.reply))}, 2525, &c), k.code);
        EXPECT_EQ(c->socket, -1);
        EXPECT_EQ(c->connected, 0);
        rz::DestroyConnection(c->handle, 0);
    }
}

TEST_F(Socks, GrantedRequestCarriesTheConnection) {
    rz::Connection* c = nullptr;
    std::string request;
    // Reply and greeting go out in one send, so the client must take exactly 8 bytes as the reply
    // and leave the rest for ReadLine.
    ASSERT_EQ(ConnectThrough({ScriptStep::Read(9), ScriptStep::Send(Reply(90) + "+OK through socks\r\n")},
                             0x1234, &c, &request),
              rz::kConnectOk);
    EXPECT_EQ(request, std::string("\x04\x01\x12\x34\x7f\x00\x00\x01\x00", 9));
    EXPECT_EQ(c->connected, 1);
    // The texts name the target, not the SOCKS server.
    EXPECT_TRUE(host_.Saw(std::string(CZ("Spojení s 'mail.test:4660' (127.0.0.1:4660) navázáno."))));
}

TEST_F(Socks, SplitReplyIsReadWhole) {
    rz::Connection* c = nullptr;
    // The first 3 bytes already hold code 90, but the other 5 come after a 300 ms pause; a client
    // that took one short read as the whole reply would fail or leave reply bytes in front of the
    // greeting.
    EXPECT_EQ(ConnectThrough({ScriptStep::Read(9), ScriptStep::Send(Reply(90).substr(0, 3)), ScriptStep::Pause(300),
                              ScriptStep::Send(Reply(90).substr(3) + "+OK through socks\r\n")},
                             110, &c),
              rz::kConnectOk);
}

TEST_F(Socks, FailuresBeforeTheReply) {
    const struct {
        const char* name;
        Script script;
    } cases[] = {
        {"close before the 8-byte reply", {ScriptStep::Read(9), ScriptStep::Send(Reply(90).substr(0, 5)), ScriptStep::Close()}},
        {"close without a reply", {ScriptStep::Read(9), ScriptStep::Close()}},
        {"reset", {ScriptStep::Read(2), ScriptStep::Reset()}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        rz::Connection* c = nullptr;
        EXPECT_EQ(ConnectThrough(k.script, 110, &c), rz::kConnectSocksBroken);
        EXPECT_EQ(c->socket, -1);
        rz::DestroyConnection(c->handle, 0);
    }
}

TEST_F(Socks, UnreachableServerGives105) {
    // The port comes from FreeLoopbackPort with no server started on it, so the connect to the
    // SOCKS server itself is refused, which has a different code from a server that accepts and
    // then breaks off.
    ASSERT_EQ(rz::InitSocks("127.0.0.1", rztest::FreeLoopbackPort()), 1);
    rz::Connection* c = rz::CreateConnection(nullptr, nullptr, 0);
    EXPECT_EQ(rz::Connect(c, "127.0.0.1:110", 0, "pop3", 110, nullptr), rz::kConnectSocksUnreachable);
    EXPECT_EQ(c->lastError, rz::kErrRefused);
    EXPECT_EQ(c->socket, -1);
}

TEST_F(Socks, InitSocksSwitches) {
    EXPECT_FALSE(rz::SocksInUse());
    EXPECT_EQ(rz::InitSocks("127.0.0.1", 0), 1);  // the "socks" service or 1080
    EXPECT_TRUE(rz::SocksInUse());
    // Each failing call follows a successful one, so the checks show that a failure switches SOCKS
    // off and does not keep the earlier server.
    EXPECT_EQ(rz::InitSocks("", 1080), 0);
    EXPECT_FALSE(rz::SocksInUse());
    EXPECT_EQ(rz::InitSocks("mail.test", 1080), 1);  // a name is resolved now
    EXPECT_EQ(rz::InitSocks(nullptr, 1080), 0);
    EXPECT_FALSE(rz::SocksInUse());
    EXPECT_EQ(rz::InitSocks("mail.test", 1080), 1);
    EXPECT_EQ(rz::InitSocks("nosuch.test", 1080), 0);  // unresolvable: off
    EXPECT_FALSE(rz::SocksInUse());
    // Switched off, connections go straight to their targets.
    rztest::ScriptedServer direct({});
    rz::Connection* c = rz::CreateConnection(nullptr, nullptr, 0);
    EXPECT_EQ(rz::Connect(c, ("127.0.0.1:" + std::to_string(direct.port())).c_str(), 0, "pop3", 110, nullptr),
              rz::kConnectOk);
}

}  // namespace
