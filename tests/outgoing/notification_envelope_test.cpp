// The envelope of a queued notification: its sender and recipients are
// taken from the "S" and "R" lines, and only those are addresses; the
// subject line ("V") may hold the store's 8-bit letters.
#include <gtest/gtest.h>

#include <string>

#include "common/diag.h"
#include "outgoing/queued_notifications.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

struct Read {
    bool ok;
    rz::NotificationEnvelope envelope;
};

Read ReadEnvelope(const rztest::TempDir& dir, const std::string& text) {
    std::string path = dir / "n.xq";
    rztest::WriteFileBytes(path, text);
    rz::TrackedFile file(path.c_str(), plat::kRdOnly | plat::kBinary);
    Read r;
    r.ok = rz::ReadNotificationEnvelope(file.get(), &r.envelope);
    return r;
}

TEST(NotificationEnvelope, OnlyTheSenderAndRecipientLinesAreAddresses) {
    rztest::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"ASCII subject", "S mailer@example.org\nR jan@example.net\nTS 1\nV Delivery Notification\n", true},
        // "Doručení" in code page 852.
        {"8-bit subject", "S mailer@example.org\nR jan@example.net\nTS 1\nV Doru\x9F" "en\xA1\n", true},
        {"8-bit recipient", "S mailer@example.org\nR j\xA0n@example.net\nTS 1\n", false},
        {"8-bit sender", "S m\xA0iler@example.org\nR jan@example.net\n", false},
        {"control character in a recipient", "S mailer@example.org\nR jan@exa\x01mple.net\n", false},
    };
    for (const Case& k : cases) {
        Read r = ReadEnvelope(dir, k.text);
        EXPECT_EQ(r.ok, k.ok) << k.name;
        if (k.ok) {
            EXPECT_EQ(r.envelope.sender, "mailer@example.org") << k.name;
            ASSERT_EQ(r.envelope.recipients.size(), 1u) << k.name;
            EXPECT_EQ(r.envelope.recipients[0], "jan@example.net") << k.name;
        }
    }
}

}  // namespace
