// A host that knows only rivezode.h and librivezode.so runs the whole
// receive against Dovecot.  (The post office and the server are prepared by
// the test's own helpers; the receive itself goes through the shared
// library's entry points alone.)
#include <gtest/gtest.h>

#include <string>

#include "pop3/pop3_helpers.h"
#include "rivezode.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

struct Texts {
    std::vector<std::string> seen;
};

intptr_t Record(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (wParam == RIVEZODE_STATUS_TEXT) static_cast<Texts*>(context)->seen.emplace_back(reinterpret_cast<const char*>(lParam));
    return 0;
}

TEST(PublicInterface, ReceiveThroughTheSharedLibrary) {
    DovecotServer* server = SharedDovecot();
    ASSERT_NE(server, nullptr);
    TestAccount account = NewAccount();
    TempDir root;
    MakePostOffice(root);
    ASSERT_TRUE(server->Deliver(account.user, "From: a@example.org\nSubject: one\n\nfirst\n"));
    ASSERT_TRUE(server->Deliver(account.user, "From: b@example.org\nSubject: two\n\nsecond\n"));

    ASSERT_NE(WSAvailable(), 0);
    Texts texts;
    RiveZodeHostWindow window = {};
    window.size = sizeof window;
    window.context = &texts;
    window.send = Record;
    uint32_t remaining = 7, remainingSize = 7;
    EXPECT_EQ(RiveZodePOP3ReceiveMessages(root.path().c_str(), "jan", server->address().c_str(),
                                          account.user.c_str(), account.password.c_str(), 1, 1, &remaining,
                                          &remainingSize, &window, nullptr, 0x123),
              RIVEZODE_OK);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(remainingSize, 0u);
    EXPECT_TRUE(server->Messages(account.user).empty());
    EXPECT_EQ(FilesEnding(root / "po/jan/", ".pmx").size(), 1u);
    EXPECT_FALSE(texts.seen.empty());

    uint32_t newCount = 9, newSize = 9;
    EXPECT_EQ(RiveZodePOP3NewMessages(&newCount, &newSize, server->address().c_str(), account.user.c_str(),
                                      account.password.c_str(), 0, nullptr, nullptr, 0),
              RIVEZODE_OK);
    EXPECT_EQ(newCount, 0u);
}

}  // namespace
}  // namespace rztest
