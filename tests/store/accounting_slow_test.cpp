// accounting_slow_test.cpp - a log whose lock stays taken for the whole
// 30 seconds of attempts makes the writer move on to the next log number.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/call_state.h"
#include "store/accounting.h"
#include "support/temp_dir.h"

namespace {

TEST(AccountingSlowTest, BusyLogMovesOnToVan1) {
    rztest::TempDir dir;
    std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", dir.path().c_str());
    rztest::WriteFileBytes(dir / "wait.lck", "");  // held by another writer
    ASSERT_EQ(rz::OpenAccounting(), 1);
    EXPECT_TRUE(rztest::PathExists(dir / "wait1.lck"));
    rz::AccountingWrite("record\r\n");
    rz::CloseAccounting();
    EXPECT_FALSE(rztest::PathExists(dir / "wait1.lck"));
    EXPECT_TRUE(rztest::PathExists(dir / "wait.lck"));  // the other writer's lock stays
    EXPECT_EQ(rztest::ReadFileBytes(dir / "van1.log"), "record\r\n");
    EXPECT_FALSE(rztest::PathExists(dir / "van.log"));
    rz::CurrentCall()->rootFolder[0] = 0;
}

}  // namespace
