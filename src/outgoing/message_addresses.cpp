// message_addresses.cpp - see message_addresses.h.
#include "outgoing/message_addresses.h"

#include <cstring>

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

std::string FirstAddrSpec(const std::string& text) {
    // One pass: comments are dropped, quoted strings kept whole; an address
    // in angle brackets wins over the words before it; "," or ";" ends the
    // first address.
    std::string word, angle;
    bool inAngle = false, inQuote = false, haveAngle = false, escaped = false;
    int comment = 0;
    std::string words;  // the address outside angle brackets, blanks removed
    for (char c : text) {
        if (escaped) {
            (inAngle ? angle : words).push_back(c);
            escaped = false;
            continue;
        }
        if (c == '\\') {
            (inAngle ? angle : words).push_back(c);
            escaped = true;
            continue;
        }
        if (comment > 0) {
            if (c == '(') ++comment;
            else if (c == ')') --comment;
            continue;
        }
        if (inQuote) {
            (inAngle ? angle : words).push_back(c);
            if (c == '"') inQuote = false;
            continue;
        }
        if (c == '"') {
            inQuote = true;
            (inAngle ? angle : words).push_back(c);
        } else if (c == '(') {
            comment = 1;
        } else if (c == '<' && !inAngle) {
            inAngle = true;
            angle.clear();
        } else if (c == '>' && inAngle) {
            inAngle = false;
            haveAngle = true;
        } else if ((c == ',' || c == ';') && !inAngle) {
            if (haveAngle || !words.empty()) break;
        } else if (c == ' ' || c == '\t') {
            // A display name word before "<" is dropped with the words.
            if (!inAngle && words.find('@') == std::string::npos) words.clear();
        } else if (c == ':' && !inAngle && words.find('@') == std::string::npos) {
            words.clear();  // a group name
        } else {
            (inAngle ? angle : words).push_back(c);
        }
    }
    std::string spec = haveAngle ? angle : words;
    // A source route "@a,@b:" in front of the mailbox is dropped.
    if (!spec.empty() && spec[0] == '@') {
        size_t colon = spec.find(':');
        spec = colon == std::string::npos ? "" : spec.substr(colon + 1);
    }
    return spec;
}

int ReadMessageAddresses(const char* adrPath, std::string* sender, SmtpRecipientList* recipients) {
    sender->clear();
    recipients->Clear();
    int handle = -1, format = kAdrOldFormat;
    if (OpenAdrForReading(adrPath, &handle, &format) != 0) return kAddressesNoFile;
    StoreFile adr(handle);
    std::string text;
    uint16_t flags = 0;
    bool haveSender = false;
    while (NextInternetEntry(adr.get(), format, &text, &flags)) {
        if (HasControl(text)) continue;
        if (flags & kAdrOriginator) {
            // The server wants the bare address between the brackets; an
            // originator written with a display name would be refused for
            // ever.
            *sender = FirstAddrSpec(text);
            haveSender = true;
            continue;
        }
        if (flags & kAdrNotForThisCopy) continue;
        std::string spec = FirstAddrSpec(text);
        if (!spec.empty()) recipients->Append(spec);
    }
    if (recipients->head == nullptr) return kAddressesNoRecipient;
    if (!haveSender) return kAddressesNoSender;
    return kAddressesOk;
}

}  // namespace rz
