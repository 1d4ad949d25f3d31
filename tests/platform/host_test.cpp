// The host window channel: texts, percentages, pump and message box.
#include "platform/host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how the plat::Host functions use the callbacks in a RiveZodeHostWindow, with a recorder
// in place of a real window. The recorder's address travels as the window's context, and the
// callbacks cast it back and store what they were given, so a test can compare the record after
// its calls. The tests cover full delivery, a missing window or missing callbacks, and a structure
// whose size ends before its later members.
struct Recorder {
    struct Sent {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        std::string text;
    };
    std::vector<Sent> sent;
    int pumps = 0;
    std::string boxText, boxCaption;
    uint32_t boxFlags = 0;
};

intptr_t Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* r = static_cast<Recorder*>(context);
    // lParam is a pointer only when wParam is RIVEZODE_STATUS_TEXT; for a percentage it is the
    // number itself, such as 55, and must not be read as an address. A null pointer here would be
    // undefined behaviour for std::string.
    std::string text = wParam == RIVEZODE_STATUS_TEXT ? reinterpret_cast<const char*>(lParam) : "";
    r->sent.push_back({message, wParam, lParam, text});
    return 1;
}
void Pump(void* context) { ++static_cast<Recorder*>(context)->pumps; }
int Box(void* context, const char* text, const char* caption, uint32_t flags) {
    auto* r = static_cast<Recorder*>(context);
    r->boxText = text;
    r->boxCaption = caption;
    r->boxFlags = flags;
    // Differs from the 0 expected when there is no box callback, which shows that the callback's
    // answer is passed back.
    return 7;
}

TEST(Host, DeliversTextsPercentagesPumpAndBox) {
    Recorder r;
    RiveZodeHostWindow w{sizeof w, &r, Send, Pump, Box};
    const char* text = "P\xF8ij\xEDm\xE1m...";  // Windows-1250 bytes pass unchanged
    plat::HostSendText(&w, 0x400, text);
    plat::HostSendPercent(&w, 0x400, 55);
    plat::HostSendText(&w, 0x401, nullptr);
    plat::HostPump(&w);
    plat::HostPump(&w);
    EXPECT_EQ(plat::HostMessageBox(&w, "odstaveno", "Chyba", 0x1010), 7);

    ASSERT_EQ(r.sent.size(), 3u);
    EXPECT_EQ(r.sent[0].message, 0x400u);
    EXPECT_EQ(r.sent[0].wParam, 2u);
    EXPECT_EQ(r.sent[0].lParam, reinterpret_cast<intptr_t>(text));  // the caller's text itself
    EXPECT_EQ(r.sent[0].text, text);
    EXPECT_EQ(r.sent[1].wParam, 0u);
    EXPECT_EQ(r.sent[1].lParam, 55);
    EXPECT_EQ(r.sent[2].message, 0x401u);
    EXPECT_EQ(r.sent[2].text, "");  // a null text clears the status line
    EXPECT_EQ(r.pumps, 2);
    EXPECT_EQ(r.boxText, "odstaveno");
    EXPECT_EQ(r.boxCaption, "Chyba");
    EXPECT_EQ(r.boxFlags, 0x1010u);
}

TEST(Host, NullWindowOrCallbacksAreSkipped) {
    plat::HostSendText(nullptr, 1, "x");
    plat::HostSendPercent(nullptr, 1, 5);
    plat::HostPump(nullptr);
    EXPECT_EQ(plat::HostMessageBox(nullptr, "a", "b", 0), 0);

    Recorder r;
    RiveZodeHostWindow w{sizeof w, &r, nullptr, nullptr, nullptr};
    plat::HostSendText(&w, 1, "x");
    plat::HostSendPercent(&w, 1, 5);
    plat::HostPump(&w);
    EXPECT_EQ(plat::HostMessageBox(&w, "a", "b", 0), 0);
    EXPECT_TRUE(r.sent.empty());
}

TEST(Host, ShortWindowStructureIsReadOnlyAsFarAsItReaches) {
    Recorder r;
    RiveZodeHostWindow w{sizeof w, &r, Send, Pump, Box};
    // Pump and Box stay set, so only the reduced size can keep them from being called.
    w.size = offsetof(RiveZodeHostWindow, pump);  // an older host: send only
    plat::HostSendText(&w, 1, "x");
    plat::HostPump(&w);
    EXPECT_EQ(plat::HostMessageBox(&w, "a", "b", 0), 0);
    EXPECT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.pumps, 0);
}

}  // namespace
