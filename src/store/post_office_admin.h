// post_office_admin.h - creating and inspecting a post office: the
// configuration files, the folders the queues use, local users and
// mailboxes with their Internet names and box folders.  Used by the
// "rivezode po" command and by tests.  Every operation returns 0, or 1 with
// a one-line English reason in *error; a failed operation may leave files it
// already wrote but never a half-written file.
//
// Texts are taken and stored as the post office keeps them, in code page
// 852 (names, keys, secrets); whoever reads them from a user converts them
// first.  Internet names, the domain and the UUCP node name are ASCII, box
// and post-office names plain ASCII; folder paths are file-system paths and
// stay as given.
#pragma once

#include <string>
#include <vector>

#include "store/config_writer.h"

namespace rz {

struct PostOfficeCreation {
    PostOfficeSetup setup;        // kind, name, store key, cipher mode, folders ("" = defaults below)
    std::string internetDomain;   // kelt.int
    std::string uucpNodeName;
};

// Defaults for empty folders: SystemFolder + "po/", "mailboxes/", "archive/",
// "server/".  Creates the folders, "vystupni", "vystupni/internet.d",
// "vystupni/odstaven", "prackom", "nezaraz" and "internet" in the mail
// server folder, and writes kelt.emi, kelt.emy, msvex.ini, kelt.int, an empty
// directory and empty user lists.  Refuses a folder that already holds kelt.emi.
int CreatePostOffice(const char* systemFolder, const PostOfficeCreation& creation, std::string* error);

struct BoxOptions {
    std::vector<std::string> internetNames;   // the first is the box's own address
    bool writeLocalConfig = false;            // kelt.lek in the box folder
    bool pop3Allowed = false;
    bool localInternetName = false;
    bool archivingOff = false;
    bool keepTnef = false;
};

// A local user: on a NET post office an 8-digit hexadecimal number in
// kelt.usr (number 0: the next free one from 2), otherwise a box name in
// kelt.acc.  *key receives the user key.
int AddUser(const char* systemFolder, const std::string& name, uint32_t number, const BoxOptions& options,
            std::string* key, std::string* error);
// A mailbox name (first character S, second not M) in kelt.ses.
int AddMailbox(const char* systemFolder, const std::string& name, const BoxOptions& options, std::string* error);

// How a text kept in the post office (code page 852) is shown.
using StoreTextShown = std::string (*)(const char* storeText);

// Loads the post office through LoadPostOfficeConfig and LoadWinPaths and
// describes it (kind, name, domain, cipher mode, folders, users, mailboxes
// with their Internet names), one "label: value" line each.  The post
// office's texts go through shown (null: left as stored); folder paths are
// given as they are.
int DescribePostOffice(const char* systemFolder, std::string* text, std::string* error,
                       StoreTextShown shown = nullptr);

}  // namespace rz
