// message_addresses.cpp - see message_addresses.h.
#include "outgoing/message_addresses.h"

#include <cstring>

#include "post/recipients.h"
#include "store/adr_file.h"

namespace rz {

namespace {

std::string Trimmed(const char* text, size_t n) {
    size_t b = 0;
    while (b < n && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (n > b && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    return std::string(text + b, n - b);
}

// Tested as unsigned char, so that bytes from 0x80 up do not turn negative and count as control
// characters.
bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool HasNonAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return true;
    return false;
}

}  // namespace

std::string FirstAddrSpec(const std::string& text) { return FirstAddress(text.c_str()); }

int ReadMessageAddresses(const MessageFiles& files, std::string* sender, SmtpRecipientList* recipients) {
    sender->clear();
    recipients->Clear();
    InternetAddressReader adr = files.OpenInternetAddresses();
    if (!adr.ok()) return kAddressesNoFile;
    std::string stored, text;
    uint16_t flags = 0;
    bool haveSender = false;
    bool bad = false;
    while (adr.Next(&stored, &flags)) {
        text = Trimmed(stored.data(), stored.size());
        bool originator = (flags & kAdrOriginator) != 0;
        if (!originator && (flags & kAdrNotForThisCopy)) continue;
        // A line break could carry an SMTP command of its own, and an
        // address with letters outside ASCII is refused by every server
        // without SMTPUTF8: either makes the envelope unusable, and leaving
        // the address out would lose its mail without a word.
        if (HasControl(text)) {
            bad = true;
            continue;
        }
        std::string spec = FirstAddrSpec(text);
        if (HasNonAscii(spec)) {
            bad = true;
            continue;
        }
        if (originator) {
            // The server wants the bare address between the brackets; an
            // originator written with a display name would be refused for
            // ever.
            *sender = spec;
            haveSender = true;
            continue;
        }
        if (!spec.empty()) recipients->Append(spec);
    }
    if (bad) return kAddressesUnusable;
    if (recipients->head == nullptr) return kAddressesNoRecipient;
    if (!haveSender) return kAddressesNoSender;
    return kAddressesOk;
}

}  // namespace rz
