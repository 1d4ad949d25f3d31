// The grant file: written owner-only and replaced whole (a new file renamed
// over the old, nothing left beside it), read back; refused when others may
// read it, when damaged or too large; a missing file says so; the
// providers' presets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "net/oauth2_grant.h"
#include "net/oauth2_provider.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;

// Writes grant files into a temporary folder, reads them back and checks their mode, their inode
// and the result codes; then feeds the reader and the writer input they must refuse. The last test
// touches no file: it checks which flow, addresses and scope each provider setting leads to.
TEST(OAuth2Grant, WrittenPrivateReplacedWholeAndReadBack) {
    TempDir dir;
    std::string path = rz::OAuth2GrantPath(dir.path(), "account", "jnovak");
    EXPECT_EQ(path, dir / "oauth2-account-jnovak.token");
    rz::OAuth2Grant g{"access-1", 1799000000, "refresh-1", "a b"};
    std::string why;
    ASSERT_EQ(rz::WriteOAuth2Grant(path, g, &why), rz::kGrantOk) << why;
    struct stat first, second;
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    // The mask drops the file type bits of st_mode; 0600 is read and write for the owner alone.
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    g.accessToken = "access-2";
    g.refreshToken = "refresh-2";
    ASSERT_EQ(rz::WriteOAuth2Grant(path, g, &why), rz::kGrantOk) << why;
    ASSERT_EQ(stat(path.c_str(), &second), 0);
    // Both files exist at the moment of the rename, so their inode numbers must differ; writing
    // into the old file would keep the number.
    EXPECT_NE(first.st_ino, second.st_ino);  // a new file renamed over the old one
    EXPECT_EQ(second.st_mode & 0777, 0600u);
    // The new content is written under this name first, and the rename must have taken it away.
    EXPECT_FALSE(rztest::PathExists(path + ".new"));
    rz::OAuth2Grant read;
    ASSERT_EQ(rz::ReadOAuth2Grant(path, &read, &why), rz::kGrantOk) << why;
    EXPECT_EQ(read.accessToken, "access-2");
    EXPECT_EQ(read.expires, 1799000000);
    EXPECT_EQ(read.refreshToken, "refresh-2");
    EXPECT_EQ(read.scope, "a b");
}

TEST(OAuth2Grant, RefusesWhatItCannotTrust) {
    TempDir dir;
    rz::OAuth2Grant g;
    std::string why;
    // A missing file has its own code, so a caller can tell "no grant yet" from a damaged one.
    EXPECT_EQ(rz::ReadOAuth2Grant(dir / "none.token", &g, &why), rz::kGrantMissing);
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
    };
    // The first text is complete, so only its mode is wrong; the other two have the right mode and
    // wrong content. In the last the value alone is kMaxGrantFile bytes, and the key, the equals
    // sign, the spaces and the line end put the file 16 bytes over.
    const Case cases[] = {
        {"others may read it", "access_token = a\nrefresh_token = r\n", 0644},
        {"no token", "# nothing\nscope = x\n", 0600},
        {"too large", "access_token = " + std::string(rz::kMaxGrantFile, 'a') + "\n", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "bad.token";
        rztest::WriteFileBytes(path, c.text);
        // Sets the mode outright: the one given at creation depends on the umask, and the file of
        // the previous case is still there under the same path with its old mode.
        chmod(path.c_str(), c.mode);
        EXPECT_EQ(rz::ReadOAuth2Grant(path, &g, &why), rz::kGrantUnreadable);
        // The reason must name the file but not quote its content, which could be a token.
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_EQ(why.find("access_token = a"), std::string::npos) << why;
    }
    // A token with a line break would turn into a key of its own.
    rz::OAuth2Grant broken{"a\nrefresh_token = evil", 1, "r", ""};
    EXPECT_EQ(rz::WriteOAuth2Grant(dir / "x.token", broken, &why), rz::kGrantNotWritten);
    // The bad token is refused without leaving a file behind.
    EXPECT_FALSE(rztest::PathExists(dir / "x.token"));
    // Missing folders are not created; the write fails with the same code.
    EXPECT_EQ(rz::WriteOAuth2Grant(dir / "no/such/folder.token", g, &why), rz::kGrantNotWritten);
}

TEST(OAuth2Provider, Presets) {
    rz::OAuth2Settings s;
    s.provider = "microsoft";
    s.clientId = "c";
    rz::OAuth2Endpoints e = rz::EndpointsOf(s);
    EXPECT_EQ(e.flow, rz::OAuth2Flow::kDevice);
    EXPECT_EQ(e.deviceUrl, "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
    EXPECT_EQ(e.tokenUrl, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_EQ(e.scope,
              "https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access");
    // A tenant takes the place of "common" in the address.
    s.tenant = "contoso.onmicrosoft.com";
    EXPECT_EQ(rz::EndpointsOf(s).tokenUrl, "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");

    // Clears the tenant and client of the previous provider, so nothing carries over.
    s = {};
    s.provider = "google";
    e = rz::EndpointsOf(s);
    EXPECT_EQ(e.flow, rz::OAuth2Flow::kAuthorizationCode);
    EXPECT_EQ(e.authUrl, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(e.tokenUrl, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(e.scope, "https://mail.google.com/");
    EXPECT_TRUE(e.askOffline);

    s = {};
    s.provider = "generic";
    s.authUrl = "https://a.example/auth";
    s.tokenUrl = "https://a.example/token";
    s.scope = "mail";
    e = rz::EndpointsOf(s);
    EXPECT_EQ(e.flow, rz::OAuth2Flow::kAuthorizationCode);
    EXPECT_EQ(e.scope, "mail");
    // authUrl is still set, so this shows that a device address decides the flow whenever both are
    // given.
    s.deviceUrl = "https://a.example/device";
    EXPECT_EQ(rz::EndpointsOf(s).flow, rz::OAuth2Flow::kDevice);
}

}  // namespace
