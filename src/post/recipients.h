// recipients.h - the recipients and the sender of an incoming message, read
// from its address headers (or its envelope), and their resolution to local
// mailboxes, remote post offices or a failure status.
//
// Address headers are read character by character in one pass (linear in
// the length of the value): comments, quoted strings, group names, display
// names and the UUCP form host!user are understood.  A value is taken up to
// 8191 characters for an entry's full text; a local part and a domain each
// keep at most 255 characters (the rest of a longer one is dropped, the
// address itself is kept).  Nothing here fails loudly: an address without a
// local part (or without a domain where one is required) is not added, and
// the only failure is memory exhaustion (kRecipientsNoMemory; what was
// added so far stays in the list).
//
// Resolution (CheckUsers, ResolveRecipient) reads the Internet
// configuration (refreshed when kelt.int changes), the remote-office table
// kelt.ire and the users directory of the call's SystemFolder (RootFolder,
// Config); a lookup failure becomes the entry's status, never a failure of
// the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ptr_list.h"
#include "post/recipient_entry.h"

namespace rz {

// Results of ParseUsers, ReadAddressHeader, ReadAddressValue and CheckUsers.
constexpr int kRecipientsOk = 0;
constexpr int kRecipientsNoMemory = -1;

// Appends the recipients of the address headers "To", "Apparently-To",
// "cc", "bcc" and "Reply-to" (in this order, kinds To, To, Cc, Bcc,
// Reply-to; a "Resent-" form of a header is read instead of the plain one
// when present) to recipients, and fills *sender from "From" (else
// "Sender") when it is still null.  recipients is an existing recipient
// list (RecipientListCreate).  domainRequired: an address without "@domain"
// is not added.  spaceSeparates: a blank ends an address like "," (the
// UUCP envelope form).
int ParseUsers(const PtrList* headers, PtrList* recipients, RecipientEntryPtr* sender,
               bool domainRequired, bool spaceSeparates);

// Every header named name (ignoring case) of headers, one entry per address,
// with the given kind and Index = the list's length when added.  single:
// the last address found becomes *sender (replacing any held one) instead
// of being appended; sender may be null when single is false.
int ReadAddressHeader(const char* name, const PtrList* headers, PtrList* recipients,
                      bool domainRequired, uint16_t kind, RecipientEntryPtr* sender, bool single,
                      bool spaceSeparates);

// The same over one header value of length characters (the value need not
// end in NUL).
int ReadAddressValue(const char* value, size_t length, PtrList* recipients, bool domainRequired,
                     uint16_t kind, RecipientEntryPtr* sender, bool single, bool spaceSeparates);

// Resolves every entry whose status is kRecipientDeliver when the pass
// begins: one pair of enclosing double quotes is taken off the local part,
// the incoming address mapping is applied, and the status, domain, user key
// and office name come from ResolveRecipient.  An address owned by several
// users gets one further entry per further user key (same status, kind,
// full text and Index), appended at the end of the list.
int CheckUsers(PtrList* recipients);

// Resolves one address.  A domain that is not empty and is not the
// gateway's InternetDomain (ignoring case) is looked up in kelt.ire:
// kRecipientDeliver with *officeName set, or kRecipientNotLocal.  A local
// address (the gateway's domain, or none) is looked up in the users
// directory: kRecipientDeliver with *userKeys (lower case, at least one),
// kRecipientUnknownUser (no such user, or no directory) or
// kRecipientDirectoryError (a damaged directory or user list, or no
// memory).  An address without a domain gets *newDomain = InternetDomain;
// otherwise *newDomain is left empty.  Every out parameter is cleared first.
int16_t ResolveRecipient(const char* localPart, const char* domain, std::string* newDomain,
                         std::string* officeName, std::vector<std::string>* userKeys);

// The address after "for" in the first "Received" header (quoted strings
// and comments not counted), up to the first blank, tab, CR, LF, ";" or ",".
// false (and *address empty) when there is none.
bool ReceivedForAddress(const PtrList* headers, std::string* address);

// The first address of text read as a "To" header (domain not required):
// local part "@" domain, the local part alone when there is no domain, or
// empty when the text holds no address.
void FirstAddress(std::string* out, const char* text);
std::string FirstAddress(const char* text);

}  // namespace rz
