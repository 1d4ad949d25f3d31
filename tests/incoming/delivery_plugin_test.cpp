// delivery_plugin_test.cpp - the forwarding plug-in sees each local copy
// before its header record is written and may have it deleted; copies for
// remote offices are not shown to it.  The test's plug-in (varivada.so from
// delivery_plugin_lib.c) lies on this program's run path.
#include <dlfcn.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "incoming/delivery.h"
#include "common/text.h"
#include "incoming/delivery_helpers.h"
#include "store/forward_plugin.h"
#include "store/zas_record.h"
#include "support/recording_host.h"

namespace {

using deliverytest::Deliver;
using deliverytest::Entry;
using deliverytest::List;
using deliverytest::Office;

const std::string kMessage = deliverytest::MessageText(
    {"From: jan@example.org", "To: karel@example.cz", "Subject: Forward me"}, "Text\r\n");

// The library is loaded once for the whole suite, while each test gets its own post office and
// record file, so a line in the record can only come from that test's own delivery.
class DeliveryPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This handle is the fixture's own reference: the library stays mapped until
        // TearDownTestSuite closes it, however the loader treats its own handle.
        preloaded_ = dlopen(RZ_DELIVERY_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_EQ(rz::LoadForwardPlugin(), 1);
    }
    static void TearDownTestSuite() {
        rz::UnloadForwardPlugin();
        // A failed dlopen leaves null here, which must not reach dlclose.
        if (preloaded_) dlclose(preloaded_);
        preloaded_ = nullptr;
    }
    void SetUp() override {
        record_ = office_.Folder("fwd.txt");
        // The plug-in calls getenv on every call, so a path set after the library was loaded still
        // takes effect.
        setenv("RZ_DELIVERY_FWD_RECORD", record_.c_str(), 1);
        // The plug-in tests only whether this variable exists, so one inherited from the shell
        // would have every local copy deleted.
        unsetenv("RZ_DELIVERY_FWD_DELETE");
    }
    void TearDown() override {
        unsetenv("RZ_DELIVERY_FWD_RECORD");
        unsetenv("RZ_DELIVERY_FWD_DELETE");
    }
    // One string per plug-in call, in call order. The plug-in closes the file after each line, so
    // everything is readable once Deliver returns. A record file that was never created has to
    // read as empty, which the remote office test relies on.
    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        std::istringstream in(rztest::ReadFileBytes(record_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static inline void* preloaded_ = nullptr;
    Office office_;
    std::string record_;
};

TEST_F(DeliveryPlugin, SeesTheLocalCopyBeforeItsHeaderRecord) {
    auto recipient = Entry("karel", "example.cz", rz::kRecipientTo, "karel");
    auto recipients = List({recipient});
    auto run = Deliver(office_.Folder("d.msg"), kMessage, recipient, recipients.get(),
                       Entry("jan", "example.org"), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    // Base path, the user key in upper case, route L, no header file yet
    // (the record is in value2 only), letter and address file already there.
    EXPECT_EQ(Calls(), std::vector<std::string>{run.base + "|KAREL|L|-1|1|1"});
    EXPECT_TRUE(office_.Logged("    *pred fwd\n"));
    EXPECT_TRUE(office_.Logged("    *po fwd\n"));
    // The plug-in saw length -1 for the header file, so a readable record here shows that it was
    // written after the call.
    EXPECT_TRUE(deliverytest::ReadCopy(run.base, static_cast<int32_t>(rz::HexValue("karel"))).zasRead);
}

TEST_F(DeliveryPlugin, UnsortedCopiesAreShownToo) {
    auto recipient = Entry("?", "?", rz::kRecipientTo, rz::kUnsortedUserId);
    auto run = Deliver(office_.Folder("d.msg"), kMessage, recipient, nullptr, Entry("jan", "example.org"), -1);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    // The recipient column holds the user id, not the "?" parts of the address.
    EXPECT_EQ(Calls(), std::vector<std::string>{run.base + "|NEZARAZE|L|-1|1|1"});
}

TEST_F(DeliveryPlugin, DeletionRequestRemovesTheWholeCopy) {
    setenv("RZ_DELIVERY_FWD_DELETE", "1", 1);
    auto recipient = Entry("karel", "example.cz", rz::kRecipientTo, "KAREL");
    auto recipients = List({recipient});
    auto run = Deliver(office_.Folder("d.msg"), kMessage, recipient, recipients.get(),
                       Entry("jan", "example.org"), 0);
    // A copy deleted on request still counts as written, not as a failed delivery.
    EXPECT_EQ(run.result, rz::kCopyWritten);
    ASSERT_EQ(Calls().size(), 1u);
    // The last eight characters of the base path are the file name without extension, so a
    // leftover of any extension is caught.
    std::string name = run.base.substr(run.base.size() - 8);
    for (const std::string& file : deliverytest::FilesIn(office_.Folder("po/KAREL/")))
        EXPECT_NE(file.substr(0, 8), name) << file;
    EXPECT_FALSE(rztest::PathExists(office_.Folder("po/KAREL/changes.loc")));
    EXPECT_TRUE(office_.Logged(rztest::Cz("    *Zásilka vymazana podle nastaveni ASF: ") + run.base + "\n"));
}

TEST_F(DeliveryPlugin, RemoteOfficeCopiesAreNotShown) {
    // The fifth argument, absent from the other entries, names the remote office.
    auto recipient = Entry("eva", "brno.example.cz", rz::kRecipientTo, "EVA", "BRNO");
    auto recipients = List({recipient});
    auto run = Deliver(office_.Folder("d.msg"), kMessage, recipient, recipients.get(),
                       Entry("jan", "example.org"), 0);
    // Without this check, a delivery that failed early would also leave the record empty and pass.
    ASSERT_EQ(run.result, rz::kCopyWritten);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(office_.Logged("    *pred fwd\n"));
}

}  // namespace
