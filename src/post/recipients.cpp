// recipients.cpp - reading the recipients and the sender of an incoming
// message from its address headers, and resolving each recipient.
//
// See recipients.h.  The character rules of an address list live in
// address_reader.*; this file chooses the headers, applies the mappings and
// asks the remote-office table and the users directory.  Lookup failures
// become statuses; memory exhaustion is the only failure reported.
#include "post/recipients.h"

#include <cstring>
#include <new>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/header_reader.h"
#include "post/address_mapping.h"
#include "post/address_reader.h"
#include "post/internet_config_state.h"
#include "post/remote_offices.h"
#include "store/config.h"
#include "store/directory.h"

namespace rz {

namespace {

// Turns address headers into list entries and then gives each deliverable entry its final status.
// ParseUsers chooses header names and hands them to ReadAddressHeader, which runs one
// AddressReader over every matching value; ReadAddressValue does the same for a single string.
// CheckUsers comes afterwards on the filled list: it maps each address, passes it to
// ResolveRecipient and writes the answer back into the entry. The held Internet configuration
// supplies the UUCP host and the own domain, so ReadAddressHeader and ResolveRecipient refresh it
// before use.
AddressReader::Options ReaderOptions(bool domainRequired, uint16_t kind, bool single, bool spaceSeparates) {
    AddressReader::Options options;
    options.domainRequired = domainRequired;
    options.kind = kind;
    options.single = single;
    options.spaceSeparates = spaceSeparates;
    options.localUucpHost = HeldLocalUucpHost();
    return options;
}

// The gateway's own domain, without surrounding blanks.
std::string OwnDomain() {
    std::string domain = HeldInternetDomain();
    size_t begin = domain.find_first_not_of(" \t");
    // A domain of blanks alone ends here; otherwise substr would get npos as its start and throw.
    if (begin == std::string::npos) return std::string();
    size_t end = domain.find_last_not_of(" \t");
    return domain.substr(begin, end - begin + 1);
}

// The size test leaves a lone quote character alone; "jan" in quotes becomes jan, and two quotes
// with nothing between them become an empty string.
void StripEnclosingQuotes(std::string* text) {
    if (text->size() >= 2 && text->front() == '"' && text->back() == '"') *text = text->substr(1, text->size() - 2);
}

}  // namespace

int ReadAddressValue(const char* value, size_t length, PtrList* recipients, bool domainRequired, uint16_t kind,
                     RecipientEntryPtr* sender, bool single, bool spaceSeparates) {
    AddressReader reader(recipients, sender, ReaderOptions(domainRequired, kind, single, spaceSeparates));
    // A null value feeds nothing, yet Finish still runs before the result is read.
    if (value != nullptr) reader.Feed(value, length);
    reader.Finish();
    return reader.result();
}

int ReadAddressHeader(const char* name, const PtrList* headers, PtrList* recipients, bool domainRequired,
                      uint16_t kind, RecipientEntryPtr* sender, bool single, bool spaceSeparates) {
    // Has to precede ReaderOptions, which takes the UUCP host from the held configuration; in the
    // other order the headers could be read with an outdated host.
    RefreshInternetConfig();
    AddressReader reader(recipients, sender, ReaderOptions(domainRequired, kind, single, spaceSeparates));
    for (int i = FindHeader(name, headers); i >= 0; i = FindNextHeader(name, headers, i)) {
        const HeaderLine* line = HeaderAt(headers, i);
        if (line != nullptr && line->value != nullptr) reader.Feed(line->value, line->valueLength);
        // Called after each value and not once at the end, so that one header is closed before the
        // next one is fed to the same reader.
        reader.Finish();
    }
    return reader.result();
}

int ParseUsers(const PtrList* headers, PtrList* recipients, RecipientEntryPtr* sender, bool domainRequired,
               bool spaceSeparates) {
    static const struct {
        const char* plain;
        const char* resent;
        uint16_t kind;
    } kAddressHeaders[] = {
        {"To", "Resent-To", kRecipientTo},
        {"Apparently-To", "Resent-Apparently-To", kRecipientTo},
        {"cc", "Resent-cc", kRecipientCc},
        {"bcc", "Resent-bcc", kRecipientBcc},
        {"Reply-to", "Resent-Reply-to", kRecipientReplyTo},
    };
    int result = kRecipientsOk;
    for (const auto& header : kAddressHeaders) {
        // The choice is made for each pair separately: with Resent-To, To and cc present,
        // Resent-To replaces To while the plain cc is still read.
        const char* name = FindHeader(header.resent, headers) >= 0 ? header.resent : header.plain;
        // A failure is remembered in result but does not stop the loop, and a later success does
        // not reset it.
        if (ReadAddressHeader(name, headers, recipients, domainRequired, header.kind, nullptr, false,
                              spaceSeparates) != kRecipientsOk)
            result = kRecipientsNoMemory;
    }
    if (sender == nullptr) return result;
    for (const char* name : {"From", "Sender"}) {
        // A sender held on entry or found in "From" ends the search, so "Sender" is read only when
        // "From" gave no address.
        if (*sender) break;
        if (ReadAddressHeader(name, headers, nullptr, domainRequired, kRecipientCc, sender, true, spaceSeparates) !=
            kRecipientsOk)
            result = kRecipientsNoMemory;
    }
    return result;
}

int16_t ResolveRecipient(const char* localPart, const char* domain, std::string* newDomain, std::string* officeName,
                         std::vector<std::string>* userKeys) {
    newDomain->clear();
    officeName->clear();
    userKeys->clear();
    // Refreshed before OwnDomain, because the choice between local and remote below depends on the
    // held domain.
    RefreshInternetConfig();
    std::string own = OwnDomain();
    // With the own domain example.org, "Example.ORG" falls through to the directory and
    // "other.net" is looked up in the table. When the own domain is empty, every domain that is
    // given takes this branch. A missing or damaged table ends as kRecipientNotLocal too.
    if (domain != nullptr && domain[0] != 0 && CompareNoCase(domain, own.c_str()) != 0) {
        // Another domain: a remote post office reached by retransmission, or
        // nobody here.
        return FindRemoteOffice(RootFolder(), domain, officeName) == kRemoteOfficeFound ? kRecipientDeliver
                                                                                       : kRecipientNotLocal;
    }
    if (domain == nullptr || domain[0] == 0) *newDomain = own;
    PtrList* users = nullptr;
    int code = GetUsersFromInternetAddressX(&users, localPart ? localPart : "", RootFolder(), CallConfig());
    // The directory may also name a user by a full address of the gateway's
    // own domain ("jan@example.org" beside or instead of "jan"); such an
    // address is the user's too.
    const char* ownDomain = domain != nullptr && domain[0] != 0 ? domain : own.c_str();
    // Only kUsersNone leads to the second lookup; other codes keep their meaning. An empty local
    // part is left out, as it would search for "@example.org".
    if (code == kUsersNone && ownDomain[0] != 0 && localPart != nullptr && localPart[0] != 0) {
        // The first list has to go before users is reused, because owner below takes over only the
        // final pointer.
        PtrListDestroy(users);
        users = nullptr;
        std::string full = std::string(localPart) + "@" + ownDomain;
        code = GetUsersFromInternetAddressX(&users, full.c_str(), RootFolder(), CallConfig());
    }
    // Takes ownership before the code is tested, so the list is released on every return below.
    PtrListPtr owner(users);
    if (code != kUsersFound) {
        DebugTrace(kTraceAddress, CZ("    *chyba při hledání usera v lokálním seznamu: %d\n"), code);
        return code == kUsersNoDirectory || code == kUsersNone ? kRecipientUnknownUser : kRecipientDirectoryError;
    }
    try {
        for (int i = 0; i < PtrListCount(users); ++i) {
            const char* key = static_cast<const char*>(PtrListAt(users, i));
            if (key != nullptr) userKeys->emplace_back(key);
        }
    } catch (const std::bad_alloc&) {
        // A half-filled userKeys is emptied, so the caller never delivers to only some of the
        // owners.
        userKeys->clear();
        return kRecipientDirectoryError;
    }
    // A list without a usable key counts as an unknown user; a local kRecipientDeliver therefore
    // comes with at least one key.
    return userKeys->empty() ? kRecipientUnknownUser : kRecipientDeliver;
}

// Meant to run once per list: a resolved entry keeps kRecipientDeliver, so a second pass would map
// it again and add the further users' entries again.
int CheckUsers(PtrList* recipients) {
    // The count is fixed before the loop because entries appended below are already resolved.
    // Walking into them would resolve each again, and an address with three owners would go on
    // adding two entries per visit without end.
    int count = PtrListCount(recipients);
    try {
        for (int i = 0; i < count; ++i) {
            RecipientEntry* entry = RecipientAt(recipients, i);
            if (entry == nullptr || entry->Status != kRecipientDeliver) continue;
            // The quotes come off first, so that the mapping and the lookup both work on the bare
            // name.
            StripEnclosingQuotes(&entry->LocalPart);
            MapIncomingRecipient(entry);
            std::string newDomain, office;
            std::vector<std::string> keys;
            entry->Status = ResolveRecipient(entry->LocalPart.c_str(), entry->Domain.c_str(), &newDomain, &office, &keys);
            // Empty means no change here, so a domain that was written in the address keeps its
            // spelling.
            if (!newDomain.empty()) entry->Domain = newDomain;
            if (!office.empty()) entry->OfficeName = office;
            // Remote recipients and failed lookups have no keys; their UserId stays as it was.
            if (keys.empty()) continue;
            entry->UserId = keys[0];
            // An Internet name owned by several users: one entry per user,
            // all with the index of the entry they came from.
            for (size_t k = 1; k < keys.size(); ++k) {
                // Copied only after status, domain and first key are set, so the copies differ in
                // UserId alone: keys a, b, c give this entry a and two copies b and c.
                auto copy = std::make_unique<RecipientEntry>(*entry);
                copy->UserId = keys[k];
                // The list owns the copy only once the add succeeded. Until release() the
                // unique_ptr deletes it on failure; without release() it would be deleted twice.
                if (PtrListAdd(recipients, copy.get()) != 1) return kRecipientsNoMemory;
                copy.release();
                entry = RecipientAt(recipients, i);  // the array may have moved
            }
        }
    } catch (const std::bad_alloc&) {
        return kRecipientsNoMemory;
    }
    return kRecipientsOk;
}

bool ReceivedForAddress(const PtrList* headers, std::string* address) {
    address->clear();
    int index = FindHeader("Received", headers);
    const HeaderLine* line = index >= 0 ? HeaderAt(headers, index) : nullptr;
    if (line == nullptr || line->value == nullptr) return false;
    // The value without quoted strings and comments (with their delimiters).
    std::string text;
    text.reserve(line->valueLength);
    size_t depth = 0;
    bool quoted = false;
    for (uint32_t i = 0; i < line->valueLength; ++i) {
        char c = line->value[i];
        // depth follows nested comments: "(a (b) c)" goes 1, 2, 1, 0. Quotes inside a comment and
        // parentheses inside quotes have no effect, and an unclosed one swallows the rest of the
        // value.
        if (depth > 0) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
        } else if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '(') {
            depth = 1;
        } else if (c == '"') {
            quoted = true;
        } else {
            text += c;
        }
    }
    size_t at = std::string::npos;
    // Written as i + 4 so that a text shorter than four characters skips the loop; size() - 4
    // would wrap around.
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
        if (CompareNoCaseN(text.c_str() + i, "for ", 4) == 0) {
            at = i + 4;
            break;
        }
    }
    if (at == std::string::npos) return false;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t end = text.find_first_of(" \t\r\n;,", at);
    *address = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // "for ;" finds the word but no address, which gives false as well.
    return !address->empty();
}

// text must not point into *out, which is cleared before text is read. The whole text is parsed
// although only entry 0 is used.
void FirstAddress(std::string* out, const char* text) {
    out->clear();
    if (text == nullptr) return;
    PtrListPtr list(RecipientListCreate());
    if (!list) return;
    ReadAddressValue(text, std::strlen(text), list.get(), false, kRecipientTo, nullptr, false, false);
    if (PtrListCount(list.get()) == 0) return;
    const RecipientEntry* first = RecipientAt(list.get(), 0);
    *out = first->LocalPart;
    if (!first->Domain.empty()) *out += "@" + first->Domain;
}

std::string FirstAddress(const char* text) {
    std::string out;
    FirstAddress(&out, text);
    return out;
}

}  // namespace rz
