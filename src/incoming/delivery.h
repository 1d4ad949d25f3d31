// delivery.h - one recipient's copy of an incoming message, written as a
// post-office message: into the recipient's mailbox, into the unsorted box
// (UserId "NEZARAZE": MailServerFolder + "nezaraz", route "L") or, for a
// recipient of another post office, into the outgoing queue
// (MailServerFolder + "vystupni", route "V").
//
// A copy is the set of store files sharing the new header record's name
// (eight hexadecimal digits): .zas (the header record, written last), .dat
// (the raw message, when the mailbox allows POP3 retrieval), .dop (the letter
// text: the message's header lines, then the body text), the attachment
// files with their lists .sou and .so3, .mst (the part tree of a MIME
// message) and .adr/.ad3 (the addresses).  A letter of 65501 bytes or more
// becomes the attachment "DOPIS.TXT" and the copy then has no letter text.
// The files of a copy are written with the key set of the recipient's user
// number (its UserId read as hexadecimal digits; 0 for the unsorted box and
// for remote offices) and the post office's store cipher mode; the header
// record always in mode 0.
//
// After the files, the copy of a local user is archived (unless the mailbox
// forbids it), a copy of route "L" is offered to the forwarding plug-in
// (which may ask for it to be deleted), a local user's copy is announced in
// the mailbox change log, and the delivery is counted in the accounting log
// of a post office whose name starts with "ZIRAVI".
//
// How it fails: a target folder that cannot be created gives
// kCopyNoFolder with nothing written; a store file that cannot be created or
// written (a full disk included, also while the body's attachments are
// written) gives kCopyWriteFailed, and then every file of the copy is gone
// again: no half copy is ever left in a mailbox.  When the taking apart of
// the body stops at damaged input (the walker's kBodyBadBase64), the copy is
// completed with what was stored.  Archive, change log, plug-in and
// accounting failures are traced only; the copy stays.
#pragma once

#include <cstdint>

#include "common/ptr_list.h"
#include "mime/buffered_file.h"
#include "post/recipient_entry.h"

namespace rz {

// Results of WriteRecipientCopy.
constexpr int kCopyWritten = 0;
constexpr int kCopyNoFolder = -1;      // the target folder is missing and cannot be created
constexpr int kCopyWriteFailed = -2;   // a store file cannot be created or written; the copy is deleted

// The kind of change a delivered copy records in its mailbox's change log.
constexpr uint16_t kMailboxChangeNewMessage = 1;

// A letter of this many bytes or fewer stays the copy's letter text.
constexpr long kLetterSizeLimit = 65500;

// Route bytes of the header record.
constexpr char kRouteLocal = 'L';
constexpr char kRouteRemote = 'V';
constexpr char kRouteLocalAlias = 'S';   // written by other programs; treated like 'L'

// Told about a copy while it is written, so that a pair processed again
// after a crash can tell a finished copy from the remains of one cut short.
struct CopyJournal {
    virtual ~CopyJournal() = default;
    // The copy's base (folder and eight digits) is about to be reserved by
    // the exclusive creation of its header record's draft; its other files
    // follow, the record itself last.
    virtual void Starting(const char* base) = 0;
    // base was taken by another message after all; the copy goes elsewhere.
    virtual void Abandoned(const char* base) = 0;
    // Every file of the copy but the header record is written; the record
    // (which makes the copy visible) follows only when this returns true
    // (false: the journal could not record it, and the copy fails as a
    // write would).
    virtual bool Completing(const char* base) = 0;
};

// Removes whatever a copy cut short left under base: its files and the
// temporary files of its walk.
void RemoveUnfinishedCopy(const char* base);

// recipient: the entry this copy is for.  headers: the message's header
// list.  recipients: the message's recipient list (may be null); the
// entries written into the address file come from it.  recipientIndex: the
// position of this recipient's entry in that list, or -1 when none stands
// for it.  mimeVersion: the message's MIME version text, or null for a
// message without one.  dFile and dReader: the queued raw message (a plain
// file) and the line reader over it, anywhere in the file (the copy reads it
// from its start).  Works on the running call's configuration (Config,
// RootFolder); without one there is no target folder (kCopyNoFolder).
// Returns kCopyWritten, kCopyNoFolder or kCopyWriteFailed.
// When messageName is not null it receives the copy's base path (folder and
// the eight-digit name, no extension; 260 bytes) on success.  journal, when
// given, is told when the copy's files start and before its header record.
int WriteRecipientCopy(const RecipientEntry& recipient, const PtrList* headers, const PtrList* recipients,
                       const RecipientEntry& sender, int32_t recipientIndex, const char* mimeVersion,
                       int dFile, BufferedFile* dReader, char* messageName = nullptr,
                       CopyJournal* journal = nullptr);

}  // namespace rz
