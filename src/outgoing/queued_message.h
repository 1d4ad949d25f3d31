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
// so a call that dies in between leaves a message that is sent again and
// filed once more under the same name (the record filed first stands), never
// one that is lost.  A header record written into another folder appears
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

struct QueuedMessage {
    std::string name;      // "0000a1b2.zas", lower-cased
    std::string basePath;  // folder + "0000a1b2."
    ZasRecord record{};
    StoreFile header;      // open for reading and writing, mode 0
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

// Files a sent message: its address file and record go to sentFolder, then
// every file of it leaves the queue.  false when the sent folder's copies
// could not be written (the queue's files are removed all the same: the
// message has gone out).
bool FinishSentMessage(QueuedMessage* message, const std::string& sentFolder);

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
