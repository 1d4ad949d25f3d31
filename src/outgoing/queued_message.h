// queued_message.h - one message of the outgoing queue while the send call
// works on it, and the three ways it leaves the call: back to the queue
// (ReleaseQueuedMessage), to the set-aside folder (SetMessageAside) or to
// the sent folder (FinishSentMessage).
//
// A queued message is the set of store files that share its base path (the
// header file's path without "zas", ending with the dot).  Its header record
// (.zas, 430 bytes, cipher mode 0) is held open while the call works on it;
// the byte range from 430 to the end is locked while it is in progress, and
// the in-progress bit of its flags is then set on disk.  Moving a message
// copies every file first and deletes the originals only when every copy
// succeeded, so a failure leaves the message whole where it was.  Filing a
// sent message writes the sent folder's records before the queue's files go,
// and its header record leaves the queue last: whatever of a filed message
// is left in the queue (a call that died, a removal that failed) still has
// its header, and the next call finds its record in the sent folder (same
// name, same MessageID), removes the rest and does not send it again; a
// filing that cannot be written keeps the message queued, whole.  A header
// record written into another folder appears
// there whole or not at all (zas_publish.h): never as an empty or partial
// file, also not when the disk fills up or the call dies while it is written.
#pragma once

#include <string>
#include <vector>

#include "rivezode.h"
#include "store/store_file.h"
#include "store/zas_record.h"

namespace rz {

// The byte range of the header file that marks a message as taken.
constexpr long kMessageLockStart = 430;
constexpr long kMessageLockLength = 0x7FFFFFFF;

// The keys of the outgoing queue's files: the post office's full store key
// (number 0; none without a configuration).
KeySet OutgoingQueueKeys();
// The cipher of a queued message's files, read and written alike: the
// queue's keys and the mode its header record names (CipherMode).
StoreCipher QueuedMessageCipher(const ZasRecord& record);

struct QueuedMessage {
    std::string name;      // "0000a1b2.zas", lower-cased
    std::string basePath;  // folder + "0000a1b2."
    ZasRecord record{};
    StoreFile header;      // open for reading and writing, mode 0 with the queue's keys
    // The keys and mode of the message's files (QueuedMessageCipher of the
    // record), set by whoever reads the record; the set-aside and sent
    // copies are written with it too, and its keys read other records.
    StoreCipher cipher;
    bool locked = false;
    // The names of the message's files as the folder listed them (the
    // listing taken for the whole pass), with any file this call made for
    // it; when not known, the folder is searched for them.
    std::vector<std::string> files;
    bool filesKnown = false;
};

// Writes the record at offset 0 of the open header file; false on failure.
bool WriteQueuedRecord(QueuedMessage* message);

// Clears the in-progress flag, writes the record, unlocks and closes.
void ReleaseQueuedMessage(QueuedMessage* message);

// Moves every file of the message into setAsideFolder (with its record
// rewritten there, in-progress flag clear); when a copy fails the message
// stays in the queue with its record.  true when moved.
bool SetMessageAside(QueuedMessage* message, const std::string& setAsideFolder);

// Files a sent message: its address file (a second name of the queue's own
// file, or a copy where the file system gives none) and then its record go
// to sentFolder, then every file of it leaves the queue, the header last
// (still locked, so no other sender takes what is left).  true when filed; the
// outcome, when asked for, is one of:
constexpr int kFiledDone = 0;       // filed, and nothing of it is left in the queue
constexpr int kFiledLeftovers = 1;  // filed, but a file could not be removed: the header stays,
                                    // marked in progress, for the next call to clear (ClearFiledMessage)
constexpr int kFiledNotStored = 2;  // the sent folder's copies could not be written: nothing left
                                    // the queue, and the message is still held (open, locked) for
                                    // the caller to keep queued
constexpr int kFiledNameTaken = 3;  // another message's record holds the name in sentFolder:
                                    // logged, and the queue's files go all the same (it has gone out)
bool FinishSentMessage(QueuedMessage* message, const std::string& sentFolder, int* outcome = nullptr);

// Whether sentFolder holds the record of this queued message already (a
// header left in the queue, marked in progress, by a call that filed it and
// then died or could not remove it).  Results:
constexpr int kNotFiled = 0;
constexpr int kFiledBefore = 1;    // a record of the same name and MessageID
constexpr int kFiledUnknown = 2;   // the sent folder's record cannot be read (a storage fault)
int FiledAlready(const QueuedMessage& message, const std::string& sentFolder);

// Removes what is left in the queue of a message filed before: every file
// but the header, then the header (while the message is locked).  false
// when a file stays (the header then stays too, its record as it is on
// disk, and the message is unlocked for a later call).
bool ClearFiledMessage(QueuedMessage* message);

// Files of a message whose header has left the queue (stem "0000a1b2.",
// names as listed) are removed when sentFolder holds the record of the
// message that stem names (its MessageID is the stem's eight hexadecimal
// digits): a filing that an earlier version cut short between the header
// and the rest.  A stem of anything else (a message still being written,
// whose header comes last) is left alone.  true when files were removed.
// The sent record is read with keys (the queue's).
bool ClearFiledLeftovers(const std::string& folder, const std::string& stem, const std::vector<std::string>& names,
                         const std::string& sentFolder, const KeySet& keys);

// "%hd.%hd.%hd %hd:%02hd" of CreatedTime, " ", the text at 142, " '",
// Subject, "'" - in Windows-1250 (the record's texts are code page 852).
std::string MessageSummary(const ZasRecord& record);

// The set-aside box: summary, "\n", "Zásilka byla odložena:\n", reason
// (Windows-1250); caption "Odložení zásilky"; exclamation, system-modal,
// OK only.  Returns when the host has dismissed it (at once without a host
// or without a box).
void ShowSetAsideBox(RiveZodeHostWindow* hostWindow, const ZasRecord& record, const std::string& reason);
constexpr uint32_t kSetAsideBoxFlags = 0x1030;

// Names (not paths) of the files of folder matching mask, in the folder's
// order; the listing is taken whole before anything is changed.
std::vector<std::string> ListFolder(const std::string& folder, const char* mask);
// The lower-cased part of a file name up to and including its first dot
// ("0000a1b2." of "0000A1B2.DOP"): the messages' files share it.
std::string StemKey(const std::string& name);

// Code page 852 text in Windows-1250 (characters it lacks become "?").
std::string Cp1250FromStore(const char* text);

}  // namespace rz
