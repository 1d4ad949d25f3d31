// address_headers.cpp - see address_headers.h.
//
// Two lists are built side by side: the head itself and an envelope head
// (one "From" and one "To" collecting every address the message goes to),
// which the address parser then reduces to bare addresses for the
// accounting record.
#include "outgoing/address_headers.h"

#include <cstring>
#include <new>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/charsets.h"
#include "mime/encoded_words.h"
#include "mime/header_reader.h"
#include "outgoing/message_head.h"
#include "platform/files.h"
#include "post/address_mapping.h"
#include "post/recipients.h"
#include "store/adr_file.h"
#include "store/directory.h"
#include "store/message_files.h"

namespace rz {

namespace {

constexpr int kOriginatorPrefix = 19;  // room taken by the longest field name ("Return-Receipt-To: ")
constexpr int kRecipientPrefix = 4;    // "To: "
constexpr size_t kType3Body = 256;
constexpr int kWordsAsConverted = 255;  // charset code of the encoders: bytes as given

// The value a field gets for one address text.
bool FieldValue(const std::string& text, bool mime, int prefix, const char* charsetName, int charsetCode,
                std::string* value) {
    if (!mime) {
        // The plain form carries ASCII only, like its subject and text.
        *value = AsciiText(text);
        return true;
    }
    // The name in the charset its encoded words name, then encoded as it
    // stands (255: no further conversion).
    char* encoded = EncodeAddress(OutputText(charsetCode, text).c_str(), prefix, charsetName, kWordsAsConverted);
    if (!encoded) return false;
    *value = encoded;
    TrackedFree(encoded);
    return true;
}

std::string Bare(const RecipientEntry& entry) {
    return entry.Domain.empty() ? entry.LocalPart : entry.LocalPart + "@" + entry.Domain;
}

// The next Internet-address entry, made safe for a head line and trimmed;
// false at the end of the file.
bool NextInternetAddress(InternetAddressReader* adr, std::string* text, uint16_t* flags) {
    std::string stored;
    if (!adr->Next(&stored, flags)) return false;
    // A NUL inside the stored text ends it, as the head line's C text does.
    char plain[kType3Body + 1];
    std::memcpy(plain, stored.data(), stored.size());
    plain[stored.size()] = 0;
    MakeHeadSafe(plain);
    Trim(plain);
    *text = plain;
    return true;
}

}  // namespace

std::string OwnerInternetAddress(const ZasRecord& record) {
    char owner[16];
    GetPascalField(owner, record.bytes, zas::OwnerId);
    char name[kPathSize];
    GetInternetNameOfUser(name, owner);
    // The loop below takes off trailing "@" and blanks, so "user@ " becomes "user", and a lone "@"
    // becomes empty, which means the owner has no address.
    std::string address = HeadSafeText(name);
    while (!address.empty() && (address.back() == '@' || address.back() == ' ')) address.pop_back();
    if (address.empty()) return address;
    MapToExternalAddress(&address);
    return address;
}

int BuildAddressHeaders(PtrList* headers, const MessageFiles& files, const ZasRecord& record, bool mime,
                        const char* charsetName, int charsetCode, std::string* sender,
                        std::vector<std::string>* recipients) {
    sender->clear();
    recipients->clear();
    InternetAddressReader adr = files.OpenInternetAddresses();
    if (!adr.ok()) {
        DebugTrace(kTraceConfig, "%s", CZ("    *nepodařilo se otevřít ADR soubor!\n"));
        return kAddressHeadersNoFile;
    }

    PtrListPtr envelope(CreateHeaderList());
    if (!envelope) return kAddressHeadersNoMemory;
    int toIndex = -1, ccIndex = -1, envelopeTo = -1;
    bool haveOriginator = false;
    std::string senderValue;
    std::string text;
    uint16_t flags = 0;
    while (NextInternetAddress(&adr, &text, &flags)) {
        DebugTrace(kTraceAddress, "    *ADR user=%s, Flgs=%X", text.c_str(), flags);
        MapToExternalAddress(&text);
        bool originator = (flags & kAdrOriginator) != 0;
        std::string value;
        if (!FieldValue(text, mime, originator ? kOriginatorPrefix : kRecipientPrefix, charsetName, charsetCode,
                        &value))
            return kAddressHeadersNoMemory;
        if (originator) {
            // Only the first originator speaks for the message; a later
            // one is neither a recipient nor a second sender.
            if (haveOriginator) continue;
            haveOriginator = true;
            if (!AddHeader(headers, "From", value.c_str()) || !AddHeader(headers, "Reply-To", value.c_str()))
                return kAddressHeadersNoMemory;
            if ((record.bytes[zas::ReceiptFlags.offset] & 0x20) &&
                !AddHeader(headers, "Return-Receipt-To", value.c_str()))
                return kAddressHeadersNoMemory;
            senderValue = value;
            if (!AddHeader(envelope.get(), "From", value.c_str())) return kAddressHeadersNoMemory;
            continue;
        }
        if (flags & kAdrKindCc) {
            bool ok = ccIndex < 0 ? AddHeader(headers, "cc", value.c_str())
                                  : AppendToHeader(headers, ccIndex, ",\n ", value.c_str());
            if (!ok) return kAddressHeadersNoMemory;
            if (ccIndex < 0) ccIndex = PtrListCount(headers) - 1;
        } else if (!(flags & kAdrKindBcc)) {
            bool ok = toIndex < 0 ? AddHeader(headers, "To", value.c_str())
                                  : AppendToHeader(headers, toIndex, ",\n ", value.c_str());
            if (!ok) return kAddressHeadersNoMemory;
            if (toIndex < 0) toIndex = PtrListCount(headers) - 1;
        }
        if (flags & kAdrNotForThisCopy) continue;
        bool ok = envelopeTo < 0 ? AddHeader(envelope.get(), "To", value.c_str())
                                 : AppendToHeader(envelope.get(), envelopeTo, ",\n ", value.c_str());
        if (!ok) return kAddressHeadersNoMemory;
        if (envelopeTo < 0) envelopeTo = PtrListCount(envelope.get()) - 1;
    }
    adr = InternetAddressReader();

    if (!haveOriginator) {
        DebugTrace(kTraceAddress, "%s", CZ("    *chyba v ADR - chybí odesilatel - doplněno\n"));
        std::string owner = OwnerInternetAddress(record);
        if (!owner.empty()) {
            if (!AddHeader(headers, "From", owner.c_str()) || !AddHeader(envelope.get(), "From", owner.c_str()))
                return kAddressHeadersNoMemory;
            senderValue = owner;
        }
    }
    if (senderValue.empty()) return kAddressHeadersNoSender;

    PtrListPtr parsed(RecipientListCreate());
    if (!parsed) return kAddressHeadersNoMemory;
    RecipientEntryPtr from;
    if (ParseUsers(envelope.get(), parsed.get(), &from, false, false) != kRecipientsOk)
        return kAddressHeadersNoMemory;
    *sender = from ? Bare(*from) : senderValue;
    for (int i = 0; i < PtrListCount(parsed.get()); ++i) recipients->push_back(Bare(*RecipientAt(parsed.get(), i)));
    if (recipients->empty()) return kAddressHeadersNoRecipient;
    return kAddressHeadersOk;
}

}  // namespace rz
