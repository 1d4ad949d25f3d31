// admin_post_office.h - a post office made the way an administrator makes
// one, through the administration calls: a LAN post office "PRAHA" of the
// internet domain example.org with store key "abcdefgh12345678" (or the one
// given), and a box for each user given.  For tests that run the entry points on a whole post
// office rather than on a configuration written by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rztest {

struct AdminBox {
    std::string name;           // user name (the box folder is its upper case)
    std::string internetName;   // the local part the box is found by
};

// Creates the post office in the system folder sys and adds boxes in order
// (user numbers chosen by the calls).  cipherMode is the mode of newly
// written store files, or < 0 for a new post office's own.  A failing call
// is a fatal test failure: wrap in ASSERT_NO_FATAL_FAILURE.
void CreateAdminPostOffice(const std::string& sys, const std::vector<AdminBox>& boxes, int cipherMode = -1,
                           const std::string& storeKey = "abcdefgh12345678");

}  // namespace rztest
