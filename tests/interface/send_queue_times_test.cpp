// The outgoing queue's two time settings, max_queue_lifetime and
// delay_warning_time: read from the [send NAME] section of the user and
// server, else from the server's own section, in Postfix's units; a value
// that is not a time makes the settings file malformed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/settings_file.h"
#include "interface/server_settings_step.h"
#include "net/server_target.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// The two settings, from the [send NAME] section of the user and server,
// else from the server's own section, in Postfix's units.
TEST(SendQueueTimes, FromTheSendOrServerSection) {
    TempDir root_;
    unsetenv("RIVEZODE_CONF");
    std::string conf = root_ / "rivezode.conf";
    WriteFileBytes(conf,
                   "[mail.example.net]\n"
                   "max_queue_lifetime = 3\n"
                   "delay_warning_time = 30m\n"
                   "[send jan]\n"
                   "system_folder = /srv/po\n"
                   "user = JAN00001\n"
                   "server = mail.example.net\n"
                   "delay_warning_time = 2\n"
                   "[send other]\n"
                   "system_folder = /srv/po\n"
                   "user = EVA00001\n"
                   "server = mail.example.net\n"
                   "max_queue_lifetime = 1w\n");
    ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
    ASSERT_EQ(rz::LoadServerSettings(root_.path().c_str()), 0);
    rz::QueueTimeSettings jan = rz::SendQueueTimes("JAN00001", "mail.example.net");
    EXPECT_TRUE(jan.haveMaxQueueLifetime);
    EXPECT_EQ(jan.maxQueueLifetime, 3 * kDay);
    EXPECT_TRUE(jan.haveDelayWarningTime);
    EXPECT_EQ(jan.delayWarningTime, 2 * kHour);
    rz::QueueTimeSettings eva = rz::SendQueueTimes("EVA00001", "mail.example.net");
    EXPECT_EQ(eva.maxQueueLifetime, 7 * kDay);
    EXPECT_EQ(eva.delayWarningTime, 30 * 60);
    rz::QueueTimeSettings none = rz::SendQueueTimes("JAN00001", "other.example.net");
    EXPECT_FALSE(none.haveMaxQueueLifetime);
    EXPECT_FALSE(none.haveDelayWarningTime);

    for (const char* bad : {"5x", "d", "-1d", "99999999999d", "5 d"}) {
        rz::SettingsFile f;
        EXPECT_EQ(f.Parse(std::string("[mail.example.net]\nmax_queue_lifetime = ") + bad + "\n", "t.conf"),
                  rz::kSettingsMalformed)
            << bad;
    }
    WriteFileBytes(conf, "");
    ASSERT_EQ(rz::LoadServerSettings(root_.path().c_str()), 0);
}

}  // namespace
}  // namespace rztest
