// local_user.h - whether the local user a receive is made for is known to
// the post office, checked before any server is contacted.
//
// The entry points take any name: the messages are queued in the post
// office folder + NAME and delivered to the box NAME, so a mistyped name
// moves the mail into a folder that no workstation reads (and, with delete
// after retrieval, off the server).  The command therefore accepts only
// the two keywords of the queue's P line, PODLEADR (deliver by the
// messages' own addresses) and NEZARAZE (the unsorted box), and users the
// post office lists: the user key 00000001, a mailbox name (S..., not
// SM...) in kelt.ses, on a NET post office a user number in kelt.usr, on
// the other kinds a box name in kelt.acc (all in the system folder).
#pragma once

#include "exit_codes.h"
#include <string>

namespace cli {

// Results of CheckLocalUser.
constexpr int kLocalUserKnown = 0;
constexpr int kLocalUserUnknown = 1;   // *why says so and where users are listed
constexpr int kLocalUserListDamaged = 2;  // the user list cannot be read (*why)
// The post office's configuration cannot be read: the entry point itself
// reports that (result 2), so the check leaves the verdict to it.
constexpr int kLocalUserNoPostOffice = 3;

// The receive commands exit with kExitNoUser (exit_codes.h) for an unknown
// local user.

int CheckLocalUser(const std::string& systemFolder, const std::string& user, std::string* why);

}  // namespace cli
