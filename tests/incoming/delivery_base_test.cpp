// delivery_base_test.cpp - a copy never shares its base name with a queue
// or notification pair: a mailbox folder may also be a queue folder, and
// once the identifier counter has started again a pair may already hold the
// identifier the copy is given.  The copy then takes another identifier, and
// the pair stays as it was, whether the copy is kept or fails (a failed copy
// removes every file of its base).
#include "incoming/delivery.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "incoming/delivery_helpers.h"
#include "platform/files.h"
#include "support/queue_pair_helpers.h"
#include "store/zas_record.h"

namespace {

using deliverytest::Entry;
using deliverytest::List;
using deliverytest::MessageText;
using deliverytest::Office;
using queuetest::Hex;

constexpr uint32_t kId = 0x00beef00;

const std::string kMessage = MessageText(
    {"From: Jan Novak <jan@example.org>", "To: karel@example.cz", "Subject: Own name"}, "Text\r\n");

TEST(DeliveryBase, APairHoldingTheNextIdentifierMakesTheCopyTakeAnotherAndStaysUntouched) {
    struct Case {
        const char* name;
        std::vector<std::string> endings;   // files of the pair, planted at the identifier
    } cases[] = {
        {"queue pair", {".d", ".x"}},
        {"queue pair in another case", {".D", ".X"}},
        {"notification pair", {".dat", ".xq"}},
        {"notification data file alone", {".dat"}},
    };
    for (const Case& c : cases) {
        for (bool copyFails : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (copyFails ? ", the copy failing" : ", the copy kept"));
            Office office;
            // An S box allows POP3 retrieval: its copy has the raw ".dat" too.
            rz::RecipientEntry karel = Entry("karel", "example.cz", rz::kRecipientTo, "SPRODEJ");
            auto recipients = List({karel});
            std::string box = office.Folder("boxes/SPRODEJ/");
            std::filesystem::create_directories(box);
            for (const std::string& ending : c.endings) rztest::WriteFileBytes(box + Hex(kId) + ending, "pair" + ending);
            rztest::WriteFileBytes(office.Folder("d.msg"), kMessage);
            queuetest::SetNextId(kId);
            deliverytest::Run run;
            {
                // The letter's first write fails: the copy's files go again.
                std::unique_ptr<queuetest::FileFault> fault;
                if (copyFails) fault = std::make_unique<queuetest::FileFault>(plat::FileCall::Write, ".dop", ENOSPC);
                run = deliverytest::DeliverQueued(office.Folder("d.msg"), karel, recipients.get(),
                                                  Entry("jan", "example.org"), 0);
                if (fault) EXPECT_TRUE(fault->fired());
            }
            for (const std::string& ending : c.endings)
                EXPECT_EQ(rztest::ReadFileBytes(box + Hex(kId) + ending), "pair" + ending) << ending;
            std::vector<std::string> left = deliverytest::FilesIn(box);
            for (const std::string& name : left) {
                bool ofPair = std::find(c.endings.begin(), c.endings.end(), name.substr(8)) != c.endings.end();
                EXPECT_TRUE(name.compare(0, 8, Hex(kId)) != 0 || ofPair) << name << " beside the pair";
            }
            if (copyFails) {
                EXPECT_EQ(run.result, rz::kCopyWriteFailed);
                EXPECT_EQ(left.size(), c.endings.size()) << ::testing::PrintToString(left);
            } else {
                ASSERT_EQ(run.result, rz::kCopyWritten);
                EXPECT_EQ(run.base, box + Hex(kId + 1));
                EXPECT_EQ(std::filesystem::file_size(run.base + ".zas"), rz::kZasRecordSize);
                EXPECT_TRUE(rztest::PathExists(run.base + ".dat"));
            }
        }
    }
}

}  // namespace
