// Tests of library load and unload in a program that links the core: the
// load has started the socket layer; WEP runs the unload once, after which
// no status text is sent and the network is reported unavailable.
#include <gtest/gtest.h>

#include "common/call_state.h"
#include "interface/library_lifecycle.h"
#include "rivezode.h"

namespace {

TEST(LifecycleTest, LoadStartedSocketsAndWepUnloads) {
    EXPECT_EQ(WSAvailable(), 1);
    EXPECT_EQ(rz::InterruptionFlag, 0);
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(rz::InterruptionFlag, 1);
    EXPECT_EQ(WSAvailable(), 0);
    // The destructor (or a second WEP) finds nothing left to do.
    EXPECT_EQ(WEP(12345), 1);
    EXPECT_EQ(WSAvailable(), 0);
}

}  // namespace
