// local_user.cpp - see local_user.h.
#include "local_user.h"

#include <cstdio>

#include "common/call_state.h"
#include "common/text.h"
#include "store/config.h"
#include "store/directory.h"
#include "store_access.h"

namespace cli {

namespace {

// The list a user key is looked up in, as the directory does it.
std::string ListOf(const std::string& key) {
    if (rz::IsMailboxName(key.c_str())) return rz::kMailboxListFile;
    return rz::PostOfficeKind(rz::CallConfig()) == rz::kKindNet ? rz::kUserListFile : rz::kBoxListFile;
}

}  // namespace

int CheckLocalUser(const std::string& systemFolder, const std::string& user, std::string* why) {
    if (rz::CompareNoCase(user.c_str(), "PODLEADR") == 0 ||
        rz::CompareNoCase(user.c_str(), "NEZARAZE") == 0)
        return kLocalUserKnown;
    PostOfficeScope office;
    std::string unused;
    if (!office.Open(systemFolder, &unused)) return kLocalUserNoPostOffice;
    // A user key is at most 8 characters; the folder of the queue is named
    // after it, so nothing that is not a plain name gets that far.
    bool plain = !user.empty() && user.size() <= 8 &&
                 user.find_first_of("/\\. \t") == std::string::npos;
    int exists = -1;
    std::string list;
    if (plain) {
        char key[16];
        std::snprintf(key, sizeof key, "%s", user.c_str());
        exists = rz::CheckUserExists(key, rz::RootFolder(), rz::CallConfig());  // key becomes upper case
        list = ListOf(key);
    } else {
        list = rz::PostOfficeKind(rz::CallConfig()) == rz::kKindNet ? rz::kUserListFile : rz::kBoxListFile;
    }
    if (exists == 0) return kLocalUserKnown;
    std::string folder = rz::RootFolder();
    if (exists == -2) {
        *why = "the user list " + folder + list + " is damaged or cannot be read";
        return kLocalUserListDamaged;
    }
    *why = "the post office of " + systemFolder + " has no user '" + user + "': its users are in " +
           folder + list +
           (list == rz::kMailboxListFile ? " (mailboxes)" : "") +
           " ('rivezode po show " + systemFolder +
           "' lists them); PODLEADR delivers by the messages' own addresses, NEZARAZE into "
           "the unsorted box";
    return kLocalUserUnknown;
}

}  // namespace cli
