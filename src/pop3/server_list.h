// server_list.h - the list of messages on the POP3 server and its matching
// with the account's box file and with the list the host holds.
//
// A server numbers its messages anew in every session, so a message is
// recognised by its UIDL or by its identity (Message-ID or header CRC),
// texts compared byte for byte.  Where both entries carry a UIDL the UIDLs
// alone decide: a server may hold several messages with one Message-ID,
// each under its own UIDL.  Where one of them has none, the identities
// decide.  The matching is one to one: a server message is matched by one
// box entry (or previous-list entry) at most and a box entry matches one
// message at most, so of two messages with the same identity and no UIDL
// one entry recognises only one.  Flags are the POP3MessageEntry bits: 1
// retrieved, 2 delete, 4 retrieve, 8 deleted.  A box entry older than
// daysToLive days (age > daysToLive, unsigned) or marked delete-at-once
// marks its message for deletion; box entries whose message is gone are
// dropped from the box file, entries matched by identity gain the UIDL.
// A server may reuse the UIDL of a message deleted long ago: before
// ReconcileWithBox marks a message for deletion that it matched by its
// UIDL, it reads the message's head (TOP) and compares identities; a
// different identity makes it a new message, one that cannot be read keeps
// it on the server for this call.  Messages without a valid UIDL are
// recognised by identity (one TOP each).
//
// Lists are held by Pop3EntryList (pop3_entry_list.h).
#pragma once

#include <cstdint>

#include "net/connection.h"
#include "pop3/pop3_client.h"
#include "pop3/pop3_entry_list.h"
#include "rivezode.h"

namespace rz {

// Results of ReconcileWithBox.
enum ReconcileCode : int {
    kReconciled = 0,
    kReconcileListFailed = 4,  // STAT, LIST or UIDL failed
    kReconcileNoMemory = 5,
};

// Results of BuildServerList.  The first five end the building without a
// list; any other value is a head-reading result (Pop3HeadCode:
// kHeadNoHeaderLines, kHeadBusy, a socket error) passed over with the list
// built so far, which may be used.
enum ListBuildCode : int {
    kListBuilt = 0,
    kListLost = 1,                        // the connection failed
    kListUnusable = 2,                    // the server's answer could not be used (refused)
    kListHeadUnstored = kHeadFileFailed,  // 3: a head could not be kept for reading
    kListNoMemory = kHeadNoMemory,        // 4
};
// Whether a BuildServerList result leaves no list (kListLost to kListNoMemory).
bool ListBuildingFailed(int result);

// Used result codes: ReconcileCode.  *list is empty on failure and when the
// server holds no messages.
int ReconcileWithBox(ConnHandle handle, const char* server, const char* user, Pop3EntryList* list,
                     uint32_t* serverSize, uint32_t* newCount, uint32_t* newSize, int32_t daysToLive);

// Matches a built list with the box file (no network traffic).  Returns 0.
int MarkFromBox(ConnHandle handle, const char* server, const char* user, POP3MessageEntry* list,
                uint32_t count, uint32_t* newCount, uint32_t* newSize, int32_t daysToLive);

// Used result codes: ListBuildCode.  On a failure *list is empty; on a
// passed-over value the list built so far is in it.  The flags of matching
// previous entries are carried over; a server found unchanged gets the
// previous entries whole, UIDLs included.
int BuildServerList(ConnHandle handle, const POP3MessageEntry* previousList, uint32_t previousCount,
                    Pop3EntryList* list, uint32_t* serverSize, const char* server, const char* user);

// a + b, held at 0xFFFFFFFF instead of wrapping (sums of message sizes).
inline uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

// Whether a box entry is due for deletion at now (calendar seconds).
bool BoxEntryExpired(uint32_t arrival, uint32_t now, int32_t daysToLive);

}  // namespace rz
