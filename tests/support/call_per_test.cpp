// call_per_test.cpp - every test runs as one call: a fresh call context is
// open from the start of each test to its end, as an entry point's frame
// opens one, so that what a test leaves in its call (folders, configuration,
// the held Internet configuration) is gone before the next test begins.
// Linked into each test program of the areas above platform.
#include <gtest/gtest.h>

#include <memory>

#include "common/call_state.h"

namespace {

class CallPerTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { call_ = std::make_unique<rz::CallContext>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { call_.reset(); }

private:
    std::unique_ptr<rz::CallContext> call_;
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CallPerTest);
    return true;
}();

}  // namespace
