// Server names with a scheme and their settings sections: the address,
// ports and TLS mode each name gives (a name without a scheme or section
// exactly as before), the tls key and the scheme that wins over it, the
// settings file refused when others may read it, malformed, or named but
// missing, and the description "config check" prints for a section.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/settings_file.h"
#include "net/server_target.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using rz::ServerProtocol;
using rz::TlsMode;

class ServerTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("RIVEZODE_CONF");
        // A refused settings file is logged; the lines go nowhere here.
        rz::SetLogSink(rz::DiscardingSink);
    }
    void TearDown() override {
        rz::SetLogSink(nullptr);
        unsetenv("RIVEZODE_CONF");
        rz::LoadServerSettings(nullptr);  // no sections for the next test
    }
    int Load(const std::string& text, mode_t mode = 0600) {
        std::string path = dir_ / "rivezode.conf";
        WriteFileBytes(path, text);
        chmod(path.c_str(), mode);
        return rz::LoadServerSettings(dir_.path().c_str());
    }
    TempDir dir_;
};

TEST_F(ServerTargetTest, NamesGiveAddressPortsAndMode) {
    ASSERT_EQ(Load("[mail.lan]\ntls = starttls\n"
                   "[tls://pop.example.net]\ntls = off\nca_file = /etc/ca.pem\n"
                   "[smtp.example.net:2525]\ntls = tls\nuser = jan\npassword_file = pw\nallow_plain_auth = yes\n"),
              0);
    struct Case {
        const char* name;
        ServerProtocol protocol;
        TlsMode tls;
        const char* address;
        const char* host;
        const char* service;
        uint16_t port;
    };
    const Case cases[] = {
        // No scheme, no section: exactly what the entry points always did.
        {"pop.lan", ServerProtocol::kPop3, TlsMode::kPlain, "pop.lan", "pop.lan", "pop3", 110},
        {"10.0.0.1:1110", ServerProtocol::kPop3, TlsMode::kPlain, "10.0.0.1:1110", "10.0.0.1", "pop3", 110},
        {"smtp.lan", ServerProtocol::kSmtp, TlsMode::kPlain, "smtp.lan", "smtp.lan", "smtp", 25},
        {"", ServerProtocol::kSmtp, TlsMode::kPlain, "", "", "smtp", 25},
        // Schemes and their default ports.
        {"tls://pop.example.net:9950", ServerProtocol::kPop3, TlsMode::kTls, "pop.example.net:9950",
         "pop.example.net", "995", 995},
        {"tls://smtp.example.net", ServerProtocol::kSmtp, TlsMode::kTls, "smtp.example.net", "smtp.example.net",
         "465", 465},
        {"starttls://pop.example.net", ServerProtocol::kPop3, TlsMode::kStarttls, "pop.example.net",
         "pop.example.net", "pop3", 110},
        {"starttls://smtp.example.net:587", ServerProtocol::kSmtp, TlsMode::kStarttls, "smtp.example.net:587",
         "smtp.example.net", "587", 587},
        // The tls key of a name without a scheme; the scheme wins over "off".
        {"mail.lan", ServerProtocol::kSmtp, TlsMode::kStarttls, "mail.lan", "mail.lan", "587", 587},
        {"tls://pop.example.net", ServerProtocol::kPop3, TlsMode::kTls, "pop.example.net", "pop.example.net",
         "995", 995},
        {"smtp.example.net:2525", ServerProtocol::kSmtp, TlsMode::kTls, "smtp.example.net:2525",
         "smtp.example.net", "465", 465},
        // A section is found by the name byte for byte only.
        {"MAIL.LAN", ServerProtocol::kSmtp, TlsMode::kPlain, "MAIL.LAN", "MAIL.LAN", "smtp", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rz::ServerTarget t = rz::TargetOf(c.name, c.protocol);
        EXPECT_EQ(t.tls, c.tls);
        EXPECT_EQ(t.address, c.address);
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.service, c.service);
        EXPECT_EQ(t.defaultPort, c.port);
    }
    rz::ServerTarget login = rz::TargetOf("smtp.example.net:2525", ServerProtocol::kSmtp);
    EXPECT_EQ(login.user, "jan");
    EXPECT_EQ(login.passwordFile, dir_ / "pw");  // beside the settings file
    EXPECT_TRUE(login.allowPlainAuth);
    EXPECT_EQ(rz::TargetOf("tls://pop.example.net", ServerProtocol::kPop3).caFile, "/etc/ca.pem");
    EXPECT_TRUE(rz::TargetOf("pop.lan", ServerProtocol::kPop3).user.empty());
}

TEST_F(ServerTargetTest, UnusableSettingsFileLeavesNoSections) {
    const std::string good = "[tls://a.example]\nuser = jan\npassword_file = pw\n";
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        int code;
    };
    const Case cases[] = {
        {"readable by others", good, 0644, rz::kSettingsInsecure},
        {"readable by the group", good, 0640, rz::kSettingsInsecure},
        {"unknown key", good + "pasword_file = x\n", 0600, rz::kSettingsMalformed},
        {"bad tls value", "[a.example]\ntls = maybe\n", 0600, rz::kSettingsMalformed},
        {"bad allow_plain_auth", "[a.example]\nallow_plain_auth = perhaps\n", 0600, rz::kSettingsMalformed},
        {"key outside a section", "tls = tls\n", 0600, rz::kSettingsMalformed},
        {"bad server name", "[tls://a b]\n", 0600, rz::kSettingsMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Load(good), 0);
        EXPECT_FALSE(rz::TargetOf("tls://a.example", ServerProtocol::kSmtp).user.empty());
        EXPECT_EQ(Load(c.text, c.mode), c.code);
        EXPECT_FALSE(rz::TargetOf("tls://a.example", ServerProtocol::kSmtp).haveSection);
    }
    // No file in the system folder: no sections, no fault.
    std::remove((dir_ / "rivezode.conf").c_str());
    EXPECT_EQ(rz::LoadServerSettings(dir_.path().c_str()), 0);
    // Named by RIVEZODE_CONF and missing: a fault.
    setenv("RIVEZODE_CONF", (dir_ / "absent.conf").c_str(), 1);
    EXPECT_EQ(rz::LoadServerSettings(dir_.path().c_str()), rz::kSettingsMissing);
}

TEST_F(ServerTargetTest, DescriptionSaysWhatWouldHappenWithoutTheSecret) {
    auto describe = [](const std::string& text) {
        rz::SettingsFile f;
        EXPECT_EQ(f.Parse(text, "/etc/rivezode/rivezode.conf"), 0) << f.error();
        std::string all;
        for (const std::string& line : rz::DescribeServer(f.servers().at(0))) all += line + "\n";
        return all;
    };
    std::string starttls = describe("[starttls://smtp.example.net:587]\nuser = jan\npassword_file = /etc/pw\n");
    EXPECT_NE(starttls.find("STARTTLS"), std::string::npos) << starttls;
    EXPECT_NE(starttls.find("the system's trusted authorities"), std::string::npos) << starttls;
    EXPECT_NE(starttls.find("SMTP login as jan with AUTH PLAIN or LOGIN (password file /etc/pw) inside TLS"),
              std::string::npos)
        << starttls;
    std::string plain = describe("[smtp.lan]\nuser = jan\npassword_file = /etc/pw\n");
    EXPECT_NE(plain.find("no TLS (no tls key)"), std::string::npos) << plain;
    EXPECT_NE(plain.find("refused: no TLS and allow_plain_auth is not set"), std::string::npos) << plain;
    std::string schemeWins = describe("[tls://pop.example.net]\ntls = off\nca_file = ca.pem\n");
    EXPECT_NE(schemeWins.find("TLS from the first byte (scheme of the name)"), std::string::npos) << schemeWins;
    EXPECT_NE(schemeWins.find("/etc/rivezode/ca.pem"), std::string::npos) << schemeWins;
    EXPECT_NE(schemeWins.find("no SMTP login"), std::string::npos) << schemeWins;
}

}  // namespace
}  // namespace rztest
