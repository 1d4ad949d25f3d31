// store_access.cpp - see store_access.h.
#include "store_access.h"

#include <cctype>

#include "common/call_state.h"
#include "common/text.h"
#include "interface/call_frame.h"
#include "store/config.h"

namespace cli {

PostOfficeScope::~PostOfficeScope() {
    // Released only when the last Open succeeded, so a scope that was never opened or failed to
    // open gives nothing back.
    if (open_) rz::ReleaseConfiguration();
}

bool PostOfficeScope::Open(const std::string& systemFolder, std::string* why) {
    if (open_) rz::ReleaseConfiguration();
    open_ = false;
    call_.reset();
    call_.emplace();
    int32_t result = rz::OpenPostOffice(systemFolder.c_str());
    if (result != 0 || rz::CallConfig() == nullptr) {
        *why = "cannot read the post office's configuration (kelt.emi) in " + systemFolder;
        return false;
    }
    open_ = true;
    return true;
}

bool LocateBox(BoxKind kind, const std::string& user, BoxLocation* box, std::string* why) {
    *box = BoxLocation{};
    box->kind = kind;
    if (kind == BoxKind::kUnsorted) {
        box->folder = std::string(rz::MailServerFolder()) + "nezaraz/";
        box->label = "unsorted box";
        return true;
    }
    if (kind == BoxKind::kOutgoing) {
        box->folder = std::string(rz::MailServerFolder()) + "vystupni/";
        box->label = "outgoing queue";
        return true;
    }
    if (kind == BoxKind::kSetAside) {
        box->folder = std::string(rz::MailServerFolder()) + "vystupni/odstaven/";
        box->label = "set-aside folder";
        return true;
    }
    if (kind == BoxKind::kSent) {
        box->folder = std::string(rz::MailServerFolder()) + "prackom/";
        box->label = "sent folder";
        return true;
    }
    // A user key names a folder: only letters, digits and the few marks
    // that box names use may reach the path.
    bool plain = !user.empty() && user.size() <= 8;
    // The loop variable is unsigned because isalnum is undefined for negative values, which bytes
    // above 127 would give as plain char. A key such as "../x" fails on its first character.
    for (unsigned char c : user)
        if (!std::isalnum(c) && c != '_' && c != '-') plain = false;
    if (!plain) {
        *why = "a user is 1 to 8 letters, digits, '_' or '-', not '" + user + "'";
        return false;
    }
    char folder[rz::kPathSize];
    rz::BoxFolder(folder, user.c_str());
    box->folder = folder;
    box->keyNumber = static_cast<int32_t>(rz::HexValue(user.c_str()));
    box->label = "mailbox of " + user;
    return true;
}

// "1A2B.zas" loses its extension, is padded to "00001A2B" and comes out as "00001a2b". *base is
// written only on success.
bool ParseMessageName(const std::string& text, std::string* base) {
    std::string digits = text;
    // The text must be longer than the extension itself, so a bare ".zas" is kept whole and then
    // refused at its dot.
    if (digits.size() > 4 && rz::CompareNoCase(digits.c_str() + digits.size() - 4, ".zas") == 0)
        digits.resize(digits.size() - 4);
    // The upper bound also keeps the unsigned subtraction 8 - size below from wrapping round.
    if (digits.empty() || digits.size() > 8) return false;
    for (unsigned char c : digits)
        if (!std::isxdigit(c)) return false;
    *base = std::string(8 - digits.size(), '0');
    for (unsigned char c : digits) base->push_back(static_cast<char>(std::tolower(c)));
    return true;
}

}  // namespace cli
