// Notifications: the message and envelope files of a queued notification,
// byte for byte, with and without the gateway's Internet configuration.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/diag.h"
#include "post/notification.h"
#include "post/queue_files.h"
#include "store/config.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;

// Sorted because a directory is listed in no set order. For one stem ".dat" comes before ".xq",
// which lets the tests take files[0] as the message and files[1] as the envelope.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Notification : public ::testing::Test {
protected:
    void SetUp() override {
        rztest::MakePostOffice(root_);
        queue_ = root_ / "queue/";
        std::filesystem::create_directories(queue_);
    }
    // The first test hangs its own record on the call. Freeing it here works even when an ASSERT
    // ends that test early, and clearing the pointer lets the next test start without a
    // configuration.
    void TearDown() override {
        rz::TrackedFree(rz::CurrentCall()->inetConfig);
        rz::CurrentCall()->inetConfig = nullptr;
    }
    TempDir root_;
    std::string queue_;
};

TEST_F(Notification, WritesTheMessageAndItsEnvelope) {
    rztest::CallPostOffice call(root_);
    ASSERT_EQ(call.code(), 0);
    rz::CurrentCall()->inetConfig = static_cast<rz::InternetConfig*>(rz::TrackedMalloc(sizeof(rz::InternetConfig)));
    // Gives the whole record defined contents before the domain is written over its one field; the
    // memory comes from an allocation that nothing has filled yet.
    rz::DefaultInternetConfig(rz::CurrentCall()->inetConfig);
    std::strcpy(reinterpret_cast<char*>(rz::CurrentCall()->inetConfig->bytes + rz::inet::InternetDomain.offset), "example.org");
    // "Žluťoučký" in code page 852, as the store keeps it.
    std::string subjectLine = "with subject: \xA6lu\x9Cou\x9Fk\xEC";
    ASSERT_EQ(rz::QueueNotification(queue_.c_str(), "mailer@example.org", "jan@example.net",
                                    rz::kDeliveryNotification, {"Your message", subjectLine, "was delivered to:"}),
              rz::kNotificationQueued);
    std::vector<std::string> files = FilesIn(queue_);
    ASSERT_EQ(files.size(), 2u);
    // Cuts the four characters of ".dat". Both names are then rebuilt from this stem, so the two
    // files must share it.
    std::string stem = files[0].substr(0, files[0].size() - 4);
    ASSERT_EQ(files[0], stem + ".dat");
    ASSERT_EQ(files[1], stem + ".xq");
    ASSERT_EQ(stem.size(), 8u);
    // The casts keep a byte above 127 from reaching the ctype functions as a negative value, for
    // which they are undefined.
    for (char c : stem) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)));

    std::string text = rztest::ReadFileBytes(queue_ + files[0]);
    EXPECT_EQ(text.rfind("Date: ", 0), 0u);
    std::string upperStem = stem;
    for (char& c : upperStem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t idLine = text.find("\nMessage-ID: <" + upperStem + "@example.org>\n");
    ASSERT_NE(idLine, std::string::npos);
    // The four accented bytes of the subject line come out as Z, t, c and y, so the message holds
    // base letters where the caller passed code page 852.
    EXPECT_NE(text.find("\nFrom: mailer@example.org\nTo: jan@example.net\nSubject: Delivery Notification\n\n"
                        "Your message\nwith subject: Zlutoucky\nwas delivered to:\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);

    std::string envelope = rztest::ReadFileBytes(queue_ + files[1]);
    size_t ts = envelope.find("TS ");
    ASSERT_EQ(envelope.substr(0, ts), "S mailer@example.org\nR jan@example.net\n");
    size_t tsEnd = envelope.find('\n', ts);
    // The number runs from three characters after ts, past "TS ", up to the line break. Only its
    // sign is tested, because the time differs in every run.
    EXPECT_GT(std::stoll(envelope.substr(ts + 3, tsEnd - ts - 3)), 0);
    EXPECT_EQ(envelope.substr(tsEnd + 1), "V Delivery Notification\n");
}

TEST_F(Notification, WithoutInternetConfigurationTheDomainIsRoded) {
    rztest::CallPostOffice call(root_);
    // An empty subject leaves out two things: the Subject line of the message and the V line of
    // the envelope.
    ASSERT_EQ(rz::QueueNotification(queue_.c_str(), "mailer", "x@y", "", {"Your message"}), rz::kNotificationQueued);
    std::vector<std::string> files = FilesIn(queue_);
    ASSERT_EQ(files.size(), 2u);
    std::string text = rztest::ReadFileBytes(queue_ + files[0]);
    // The blank line directly after "To: x@y" leaves no room for a Subject line.
    EXPECT_NE(text.find("@RODED>\nFrom: mailer\nTo: x@y\n\nYour message\n"), std::string::npos) << text;
    std::string envelope = rztest::ReadFileBytes(queue_ + files[1]);
    EXPECT_EQ(envelope.find("V "), std::string::npos);
}

TEST_F(Notification, NothingIsLeftWhenTheFolderCannotBeWritten) {
    rztest::CallPostOffice call(root_);
    // Only the path is formed here and the folder is not created; the last check shows that
    // queueing does not create it either.
    std::string missing = root_ / "missing/";
    EXPECT_EQ(rz::QueueNotification(missing.c_str(), "mailer", "x@y", "s", {}), rz::kNotificationNotQueued);
    EXPECT_FALSE(rztest::PathExists(missing));
}

}  // namespace
