// The SMTP envelope of a queued message: which address-file entries give
// the sender and the recipients, and the bare addresses taken from the
// texts people write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outgoing/message_addresses.h"
#include "outgoing_helpers.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

// Checks how the sender and recipients of a queued message are found, first on single address
// texts through FirstAddrSpec, then on whole messages through ReadMessageAddresses. For the second
// part the fixture sets up a post office, WriteQueuedMessage writes a message into it, and the
// result code, sender and recipient list read back are compared with a table. The post office has
// to exist before a message is written or read, because QueueCipher takes the store key from its
// configuration.
TEST(FirstAddrSpec, TakesTheBareAddressOfTheFirstAddress) {
    struct Case {
        const char* text;
        const char* spec;
    } cases[] = {
        {"eva@x.test", "eva@x.test"},
        {"Eva Nova <eva@x.test>", "eva@x.test"},
        {"\"Nova, Eva\" <eva@x.test>", "eva@x.test"},
        {"eva@x.test (Eva Nova)", "eva@x.test"},
        {"(comment (nested)) eva@x.test", "eva@x.test"},
        {"eva@x.test, petr@y.test", "eva@x.test"},
        {"Eva <eva@x.test>, Petr <petr@y.test>", "eva@x.test"},
        {"friends: eva@x.test, petr@y.test;", "eva@x.test"},
        {"<@relay.test:eva@x.test>", "eva@x.test"},
        {"\"quoted local\"@x.test", "\"quoted local\"@x.test"},
        {"<>", ""},
        {"", ""},
        {"just words", "words"},
    };
    // Texts without an address differ: "<>" and "" give an empty string, while "just words" gives
    // its last word, so a non-empty result does not prove that an @ was present.
    for (const Case& c : cases) EXPECT_EQ(rz::FirstAddrSpec(c.text), c.spec) << c.text;
}

class MessageAddressesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakePostOffice(root_);
        po_ = std::make_unique<CallPostOffice>(root_);
    }
    TempDir root_;
    // Declared after root_ so that it is destroyed first, while the folder it works in still
    // exists.
    std::unique_ptr<CallPostOffice> po_;
};

TEST_F(MessageAddressesTest, EnvelopeFromTheAddressFile) {
    struct Case {
        const char* name;
        std::string sender;
        std::vector<std::string> recipients, notForThisBox;
        int result;
        std::string wantSender;
        std::vector<std::string> want;
    } cases[] = {
        {"ordinary", "jan@po.test", {"  Eva <eva@x.test>\t", "petr@y.test"}, {"other@z.test"}, rz::kAddressesOk,
         "jan@po.test", {"eva@x.test", "petr@y.test"}},
        {"sender with a display name", "Jan Novak <jan@po.test>", {"eva@x.test"}, {}, rz::kAddressesOk,
         "jan@po.test", {"eva@x.test"}},
        {"no sender", "", {"eva@x.test"}, {}, rz::kAddressesNoSender, "", {"eva@x.test"}},
        {"only entries for other boxes", "jan@po.test", {}, {"other@z.test"}, rz::kAddressesNoRecipient, "", {}},
        // An address that cannot go into the envelope makes the message
        // unusable rather than silently one recipient short.
        {"a line break in an address", "jan@po.test", {"eva@x.test\r\nRSET", "petr@y.test"}, {},
         rz::kAddressesUnusable, "jan@po.test", {"petr@y.test"}},
        {"an address outside ASCII", "jan@po.test", {"Eva <eva@p\xF8\xEDklad.cz>", "petr@y.test"}, {},
         rz::kAddressesUnusable, "jan@po.test", {"petr@y.test"}},
        {"a sender outside ASCII", "jan@p\xF8\xEDklad.cz", {"petr@y.test"}, {}, rz::kAddressesUnusable, "",
         {"petr@y.test"}},
        {"a name outside ASCII", "Jan Nov\xA0k <jan@po.test>", {"petr@y.test"}, {}, rz::kAddressesOk, "jan@po.test",
         {"petr@y.test"}},
    };
    // The cases share one folder and one message name, so each rewrites the files of the case
    // before. The path read below relies on the default id of QueuedMessageSpec.
    for (const Case& c : cases) {
        QueuedMessageSpec spec;
        spec.sender = c.sender;
        spec.recipients = c.recipients;
        spec.notForThisBox = c.notForThisBox;
        WriteQueuedMessage(root_ / "q/", spec);
        std::string sender;
        rz::SmtpRecipientList list;
        EXPECT_EQ(rz::ReadMessageAddresses(rz::MessageFiles(root_ / "q/0000a1b2", QueueCipher(spec.cipherMode)), &sender, &list), c.result) << c.name;
        // The sender counts only when the envelope is usable; for the other results wantSender is
        // not compared.
        if (c.result == rz::kAddressesOk) {
            EXPECT_EQ(sender, c.wantSender) << c.name;
        }
        std::vector<std::string> got;
        for (rz::SmtpRecipient* r = list.head; r != nullptr; r = r->next) got.push_back(r->address);
        if (c.result != rz::kAddressesNoRecipient) {
            EXPECT_EQ(got, c.want) << c.name;
        }
    }
    // No message was written under this name, which must be told apart from a message that has no
    // recipients.
    std::string sender;
    rz::SmtpRecipientList list;
    EXPECT_EQ(rz::ReadMessageAddresses(rz::MessageFiles(root_ / "q/none", QueueCipher(0)), &sender, &list), rz::kAddressesNoFile);
}

}  // namespace
}  // namespace rztest
