// store_access.h - the post office as the store commands (mailbox, queue)
// see it: its configuration loaded from the system folder, the folders of
// its boxes and queues, and the store keys of each.
//
// Every message file is scrambled or enciphered with keys derived from the
// post office's full store key and a number: a copy delivered into a local
// user's box uses the user key read as hexadecimal digits, the unsorted box
// and the outgoing queue use 0.  The header records are always in mode 0,
// every other file in the mode its header names.  Nothing here prints;
// failures come back as a text for the caller's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/call_state.h"

namespace cli {

// A call of the command's own on systemFolder: loads its configuration as
// an entry point would (root folder, folders of msvex.ini, no diagnostics)
// and releases it when it goes out of scope.
class PostOfficeScope {
public:
    PostOfficeScope() = default;
    ~PostOfficeScope();
    PostOfficeScope(const PostOfficeScope&) = delete;
    PostOfficeScope& operator=(const PostOfficeScope&) = delete;
    // false with *why set when the configuration cannot be read.
    bool Open(const std::string& systemFolder, std::string* why);

private:
    std::optional<rz::CallContext> call_;
    bool open_ = false;
};

enum class BoxKind { kUser, kUnsorted, kOutgoing, kSetAside, kSent };

struct BoxLocation {
    BoxKind kind = BoxKind::kUser;
    std::string folder;      // with a trailing '/'
    int32_t keyNumber = 0;   // the number the store keys are derived with
    std::string label;       // "mailbox of JAN", "unsorted box", "outgoing queue", ...
};

// The folder and key number of a box of the loaded post office: the user's
// box folder (mailbox names under the mailbox folder, others under the post
// office folder), MailServerFolder + "nezaraz/", + "vystupni/", +
// "vystupni/odstaven/" (messages the send set aside) and + "prackom/" (the
// records of sent messages); all but the user's box have key number 0.
// false (with *why) for a user key that is empty, longer than 8 characters
// or not a plain name.
bool LocateBox(BoxKind kind, const std::string& user, BoxLocation* box, std::string* why);

// A message's base name from the command line: one to eight hexadecimal
// digits, with or without ".zas", written as eight lower-case digits.
// false for anything else.
bool ParseMessageName(const std::string& text, std::string* base);

}  // namespace cli
