// message_addresses.cpp - see message_addresses.h.
#include "outgoing/message_addresses.h"

#include <cstring>

#include "post/recipients.h"
#include "store/adr_file.h"
#include "store/store_file.h"

namespace rz {

namespace {

constexpr unsigned kType3Body = 256;
constexpr uint16_t kInternetAddress = 3;

std::string Trimmed(const char* text, size_t n) {
    size_t b = 0;
    while (b < n && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (n > b && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    return std::string(text + b, n - b);
}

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

// The next Internet-address entry: its text and flags; false at the end or
// on a damaged file.
bool NextInternetEntry(int handle, int format, std::string* text, uint16_t* flags) {
    for (;;) {
        AdrEntryHeader header;
        if (ReadAdrEntryHeader(handle, format, &header) != 0) return false;
        if (format == kAdrOldFormat) {
            uint8_t skip[kAdrOldEntrySize];
            if (ReadAdrEntryBody(handle, format, header, skip) != 0) return false;
            continue;
        }
        if (header.type != kInternetAddress) {
            if (SkipAdrEntryBody(handle, header.length) != 0) return false;
            continue;
        }
        uint8_t body[kType3Body] = {0};
        unsigned take = header.length < kType3Body ? header.length : kType3Body;
        if (take && ReadStoreFile(handle, body, take) != static_cast<int>(take)) return false;
        if (header.length > take && SkipAdrEntryBody(handle, header.length - take) != 0) return false;
        size_t n = take ? body[0] : 0;
        if (n > take - 1) n = take ? take - 1 : 0;
        *text = Trimmed(reinterpret_cast<const char*>(body + 1), n);
        *flags = header.flags;
        return true;
    }
}

}  // namespace

std::string FirstAddrSpec(const std::string& text) { return FirstAddress(text.c_str()); }

int ReadMessageAddresses(const char* adrPath, std::string* sender, SmtpRecipientList* recipients) {
    sender->clear();
    recipients->Clear();
    int handle = -1, format = kAdrOldFormat;
    if (OpenAdrForReading(adrPath, &handle, &format) != 0) return kAddressesNoFile;
    StoreFile adr(handle);
    std::string text;
    uint16_t flags = 0;
    bool haveSender = false;
    bool bad = false;
    while (NextInternetEntry(adr.get(), format, &text, &flags)) {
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
