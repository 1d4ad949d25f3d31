// cli_user_helpers.cpp - see cli_user_helpers.h.
#include "cli_user_helpers.h"

#include <stdexcept>

#include "store/directory.h"

namespace clitest {

// Goes through the store's own list writer and turns a nonzero result into an exception, which
// ends the calling test.
void ListLocalUsers(const rztest::TempDir& root, const std::vector<std::string>& names) {
    if (rz::WriteBoxList((root / rz::kBoxListFile).c_str(), names) != 0)
        throw std::runtime_error("cannot write " + root / rz::kBoxListFile);
}

}  // namespace clitest
