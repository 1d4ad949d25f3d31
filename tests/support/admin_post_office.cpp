/*
 * Builds a post office and its boxes with the administration calls, in that order, and stops at
 * the first call that returns nonzero, leaving what was already made.
 */
#include "support/admin_post_office.h"

#include <gtest/gtest.h>

#include "store/post_office_admin.h"

namespace rztest {

void CreateAdminPostOffice(const std::string& sys, const std::vector<AdminBox>& boxes, int cipherMode,
                           const std::string& storeKey) {
    rz::PostOfficeCreation c;
    c.setup.kind = rz::kKindLan;
    c.setup.name = "PRAHA";
    c.setup.storeKey = storeKey;
    // Zero is a mode too and is stored; a negative value leaves the setup's own default.
    if (cipherMode >= 0) c.setup.cipherMode = static_cast<uint8_t>(cipherMode);
    c.internetDomain = "example.org";
    std::string error, key;
    ASSERT_EQ(rz::CreatePostOffice(sys.c_str(), c, &error), 0) << error;
    for (const AdminBox& box : boxes) {
        rz::BoxOptions options;
        options.internetNames = {box.internetName};
        ASSERT_EQ(rz::AddUser(sys.c_str(), box.name, 0, options, &key, &error), 0) << error;
    }
}

}  // namespace rztest
