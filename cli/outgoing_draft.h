// outgoing_draft.h - a message for the Internet as the user composed it
// (OutgoingDraft), and its writer into the post office's outgoing queue
// (MailServerFolder + "vystupni/"), which leaves it the way a workstation
// client of the post office does for direct Internet sending, so that the
// gateway's send picks it up:
//
//   NAME.dop   the letter in code page 852 (when there is one)
//   NAME.XXX   one file per attachment, named by its three-character code
//   NAME.sou   the attachment records (short name, time, size)
//   NAME.so3   the long names
//   NAME.adr   the originator (flag 1) and the recipients (To 0, Cc 4,
//   NAME.ad3   Bcc 8) as Internet address entries, with their full texts
//   NAME.mim   MIME flag and charset code, when a charset code is given
//   NAME.uue   (empty) uuencode the attachments instead of MIME
//   NAME.zas   the header record: route "D", the owner, NotBefore and
//              NotAfter, written last
//
// The header record is written last, so that a sender walking the queue
// never sees a message whose other files are still being written.  The
// files are written with the outgoing queue's keys (number 0) in the post
// office's cipher mode for new files.  Any failure removes every file the
// writer created: the queue never holds half a message.  Memory stays
// bounded whatever the size of the letter or the attachments: both are
// copied in pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct DraftRecipient {
    std::string text;    // code page 852, at most 255 characters
    uint16_t flags = 0;  // 0 To, kAdrKindCc, kAdrKindBcc
};

struct DraftAttachment {
    std::string path;  // the file to attach
    std::string name;  // its name (code page 852), from which both display names are made
};

// Hands the next piece of the letter (code page 852, CR LF line ends) in
// *piece; returns 1 for a piece, 0 at the end, -1 when the letter cannot be
// had (with *why).
using LetterSource = std::function<int(std::string* piece, std::string* why)>;

struct OutgoingDraft {
    std::string owner;       // the user key of the sender (OwnerId)
    std::string originator;  // the sender's Internet address (code page 852)
    std::vector<DraftRecipient> recipients;
    std::string subject;     // code page 852, at most 60 characters
    LetterSource letter;     // null: no letter
    std::vector<DraftAttachment> attachments;
    bool haveCharsetCode = false;
    uint16_t charsetCode = 0;  // the composer's charset code (0 to 5)
    bool uuencode = false;
    uint32_t notBefore = 0;    // packed date-times
    uint32_t notAfter = 0;     // 0: no limit
    // Asked between pieces of the copies; true stops the writer, which then
    // removes what it wrote (kDraftInterrupted).  Null: never.
    bool (*interrupted)() = nullptr;
};

// Result codes of WriteOutgoingDraft.
constexpr int kDraftQueued = 0;
constexpr int kDraftNoFolder = 1;      // the queue folder cannot be created
constexpr int kDraftWriteFailed = 2;   // a file of the message cannot be created or written
constexpr int kDraftInputFailed = 3;   // the letter or an attachment cannot be read (or changed while read)
constexpr int kDraftInterrupted = 4;   // interrupted() said stop

// Needs the configuration loaded (store_access.h).  On success *name holds
// the message's eight-digit name and *folder the queue folder; otherwise
// *why says what failed and nothing of the message is left in the queue.
int WriteOutgoingDraft(const OutgoingDraft& message, std::string* folder, std::string* name,
                       std::string* why);

}  // namespace cli
