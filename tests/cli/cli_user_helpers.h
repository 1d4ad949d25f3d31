// cli_user_helpers.h - local users for the command's tests: the tests' post
// office (a LAN post office) lists its users in kelt.acc, which the
// command reads to refuse a user the post office does not know.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace clitest {

// Writes the user list kelt.acc of the post office in root (as
// rztest::MakePostOffice makes it) with names, and nothing else: no box
// folder, no directory entry.
void ListLocalUsers(const rztest::TempDir& root, const std::vector<std::string>& names);

}  // namespace clitest
