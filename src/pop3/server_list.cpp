// server_list.cpp - building the server's message list and reconciling it
// with the box file and the host's previous list (see server_list.h).
#include "pop3/server_list.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "common/diag.h"
#include "common/ptr_list.h"
#include "common/text.h"
#include "platform/clock.h"
#include "pop3/box_file.h"
#include "pop3/pop3_client.h"

namespace rz {

namespace {

using namespace box_entry;

constexpr uint16_t kRetrieved = RIVEZODE_POP3_RETRIEVED;
constexpr uint16_t kDelete = RIVEZODE_POP3_DELETE;

// The keys of a box entry line, pointing into the line.
struct BoxKeys {
    const char* uidl = nullptr;  // null when the entry has none
    size_t uidlLength = 0;
    const char* identity = nullptr;  // null when empty
};

BoxKeys KeysOf(const char* line) {
    BoxKeys keys;
    size_t length = std::strlen(line);
    if (length <= kUidlOffset) return keys;
    char field[kUidlLengthWidth + 1] = {0};
    std::memcpy(field, line + kUidlLengthOffset, kUidlLengthWidth);
    size_t n = HexValue(field);
    if (n > length - kUidlOffset) n = length - kUidlOffset;
    if (n > 0) {
        keys.uidl = line + kUidlOffset;
        keys.uidlLength = n;
    }
    const char* identity = line + kUidlOffset + n;
    if (*identity != 0) keys.identity = identity;
    return keys;
}

bool SameIdentity(const BoxKeys& keys, const char* identity) {
    return keys.identity != nullptr && identity != nullptr && std::strcmp(keys.identity, identity) == 0;
}

// Null compares equal to null and below any text.
bool SameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

bool BothEqual(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// A previous entry and a new one are the same message: where both have a
// UIDL, the UIDLs decide alone (several messages may share one identity);
// otherwise their identities.
bool EntriesMatch(const POP3MessageEntry& previous, const POP3MessageEntry& fresh) {
    if (previous.uidl != nullptr && fresh.uidl != nullptr) return std::strcmp(previous.uidl, fresh.uidl) == 0;
    return BothEqual(previous.identity, fresh.identity);
}

void FreeText(char** text) {
    if (*text != nullptr) TrackedFree(*text);
    *text = nullptr;
}

// A copy of text, or null for null; false when memory ran out.
bool CopyText(char** out, const char* text) {
    char* copy = nullptr;
    if (text != nullptr) {
        copy = TrackedStrDup(text);
        if (copy == nullptr) return false;
    }
    FreeText(out);
    *out = copy;
    return true;
}

// Identity, from, subject and date of source into target.
bool CopyDetails(POP3MessageEntry* target, const POP3MessageEntry& source) {
    char* identity = target->identity;
    char* from = target->from;
    char* subject = target->subject;
    bool ok = CopyText(&identity, source.identity) && CopyText(&from, source.from) &&
              CopyText(&subject, source.subject);
    target->identity = identity;
    target->from = from;
    target->subject = subject;
    target->date = source.date;
    return ok;
}

// A head read for message number (by Pop3GetIdentity or Pop3ReceiveIdentity)
// stored into entry: identity, from, subject (its earlier ones released),
// and size and date when it was read; the entry then has its number.
int StoreHead(POP3MessageEntry* entry, uint32_t number, int result, Pop3Head* head) {
    FreeText(&entry->from);
    FreeText(&entry->subject);
    FreeText(&entry->identity);
    entry->from = Pop3Head::Take(&head->from);
    entry->subject = Pop3Head::Take(&head->subject);
    entry->identity = Pop3Head::Take(&head->identity);
    if (result == kHeadOk) {
        entry->size = head->size;
        entry->date = head->date;
    }
    entry->number = number;
    return result;
}

// Message number's head read into entry (identity, from, subject, size, date).
int ReadEntryHead(ConnHandle handle, uint32_t number, POP3MessageEntry* entry) {
    Pop3Head head;
    int result = Pop3GetIdentity(handle, number, &head);
    return StoreHead(entry, number, result, &head);
}

// The same for a head whose commands went out ahead (Pop3SendIdentity).
int ReceiveEntryHead(ConnHandle handle, uint32_t number, POP3MessageEntry* entry) {
    Pop3Head head;
    int result = Pop3ReceiveIdentity(handle, number, &head);
    return StoreHead(entry, number, result, &head);
}

// Heads whose commands are out at once on a server that pipelines (about
// 25 bytes of commands each: they always fit the socket buffers).
constexpr uint32_t kHeadPipelineDepth = 32;

// The heads of the entries not known yet (number not yet position + 1),
// read in list order; the first nonzero result ends the reading and is
// returned with *failed at its entry.  From the second head on, a server
// that announces PIPELINING gets the LIST and TOP of the next heads while
// one is read; the replies still outstanding after a failure are taken
// (and thrown away), so the session stays in step.  Otherwise one head at a
// time, as always.
int ReadUnknownHeads(ConnHandle handle, POP3MessageEntry* list, uint32_t count, uint32_t* failed) {
    uint32_t unknown = 0;
    for (uint32_t i = 0; i < count && unknown < 2; ++i)
        if (list[i].number != i + 1) ++unknown;
    bool pipelining = false;
    if (unknown >= 2) Pop3Capabilities(handle, &pipelining);
    if (!pipelining) {
        for (uint32_t i = 0; i < count; ++i) {
            if (list[i].number == i + 1) continue;
            if (int r = ReadEntryHead(handle, i + 1, &list[i]); r != kHeadOk) {
                *failed = i;
                return r;
            }
        }
        return 0;
    }
    std::deque<uint32_t> out;  // entries whose commands went out, oldest first
    uint32_t next = 0;
    auto sendAhead = [&] {
        while (out.size() < kHeadPipelineDepth && next < count) {
            if (list[next].number != next + 1) {
                if (Pop3SendIdentity(handle, next + 1) != 0) return false;
                out.push_back(next);
            }
            ++next;
        }
        return true;
    };
    int result = 0;
    for (;;) {
        if (!sendAhead() && out.empty()) {
            *failed = next;
            result = kHeadLost;
            break;
        }
        if (out.empty()) break;
        uint32_t i = out.front();
        out.pop_front();
        sendAhead();
        result = ReceiveEntryHead(handle, i + 1, &list[i]);
        if (result != kHeadOk) {
            *failed = i;
            break;
        }
    }
    for (uint32_t i : out) {
        Pop3Head head;
        if (Pop3ReceiveIdentity(handle, i + 1, &head) == kHeadLost) break;
    }
    return result;
}

bool HeadEquals(const POP3MessageEntry& a, const POP3MessageEntry& b) {
    return SameText(a.identity, b.identity) && SameText(a.from, b.from) && SameText(a.subject, b.subject) &&
           a.date == b.date;
}

void CountNew(const POP3MessageEntry* list, uint32_t count, uint32_t* newCount, uint32_t* newSize) {
    *newCount = 0;
    *newSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i].flags & kRetrieved) continue;
        ++*newCount;
        *newSize = SaturatingAdd(*newSize, list[i].size);
    }
}

// The identity of message number read from its head into entry (identity
// only).  Used result codes: Pop3HeadCode.
int ReadIdentity(ConnHandle handle, uint32_t number, POP3MessageEntry* entry) {
    Pop3Head head;
    int result = Pop3GetIdentity(handle, number, &head);
    if (result == kHeadOk) {
        FreeText(&entry->identity);
        entry->identity = Pop3Head::Take(&head.identity);
    }
    return result;
}

// A result that is a socket error passed up (Winsock numbers, above 10000;
// no result code comes near them).
bool IsSocketError(int result) { return result > 10000; }

// Messages the server gave no (valid) UIDL for can be recognised only by
// their identity: read it for each of them.  A head that cannot be used
// leaves that message without identity; a failed connection stops.
void FillMissingIdentities(ConnHandle handle, POP3MessageEntry* list, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i].uidl != nullptr || list[i].identity != nullptr) continue;
        int r = ReadIdentity(handle, i + 1, &list[i]);
        if (r == kHeadLost || r == kHeadBusy || IsSocketError(r)) return;
    }
}

// The account's box file as read: its path (null without a box file) and
// its entry lines.
struct AccountBox {
    char* name = nullptr;
    BoxLines lines;
    AccountBox() = default;
    AccountBox(const AccountBox&) = delete;
    AccountBox& operator=(const AccountBox&) = delete;
    ~AccountBox() {
        if (name != nullptr) TrackedFree(name);
    }
};

// false when memory ran out; an account without a (readable) box file has
// neither name nor entries.
bool LoadBox(const char* server, const char* user, AccountBox* box) {
    int found = GetPOP3BoxFileName(&box->name, user, server);
    if (found == kBoxNoMemory) return false;
    if (found != kBoxOk) return true;
    return box->lines.Read(box->name) != kBoxNoMemory;
}

// What a due box entry matched only by UIDL turns out to be.
enum class Confirmed { kSame, kOther, kUnknown };

// A server may give the UIDL of a message deleted long ago to a new one.
// Before a message matched only by UIDL is deleted unseen, its head is read
// and its identity compared with the box entry's.
Confirmed ConfirmByIdentity(ConnHandle handle, const BoxKeys& keys, POP3MessageEntry* entry, uint32_t number) {
    if (entry->identity == nullptr && ReadIdentity(handle, number, entry) != kHeadOk) return Confirmed::kUnknown;
    return SameIdentity(keys, entry->identity) ? Confirmed::kSame : Confirmed::kOther;
}

// Server entries indexed by one of their texts (the UIDL or the identity):
// open addressing over entry positions, so an index costs a few bytes per
// entry and no allocation per key.  The entries that share a key are
// chained in list order, so that one key can be handed out to each of them
// in turn: a server may hold several messages with the same identity, and
// each of them is a message of its own.  Empty texts are not indexed.
class KeyIndex {
public:
    using KeyOf = const char* (*)(const POP3MessageEntry&);
    static constexpr uint32_t kNone = UINT32_MAX;

    // Every entry of list that has the key.  Throws std::bad_alloc.
    KeyIndex(const POP3MessageEntry* list, uint32_t count, KeyOf key)
        : list_(list), key_(key), next_(count, kNone) {
        uint32_t keys = 0;
        for (uint32_t k = 0; k < count; ++k)
            if (Has(k)) ++keys;
        size_t size = 16;
        while (size * 3 < static_cast<size_t>(keys) * 4) size *= 2;
        keys_.assign(size, kNone);
        heads_.assign(size, kNone);
        // Backwards, so that each chain starts at the entry earliest in the list.
        for (uint32_t k = count; k-- > 0;)
            if (Has(k)) Add(k);
    }
    // The first entry in list order whose key is text and that is not
    // taken yet, or kNone.  Taken entries are passed over for good.
    uint32_t FirstFree(std::string_view text, const std::vector<char>& taken) {
        if (text.empty()) return kNone;
        for (size_t at = Hash(text);; at = (at + 1) & (keys_.size() - 1)) {
            uint32_t slot = keys_[at];
            if (slot == kNone) return kNone;
            if (text != key_(list_[slot])) continue;
            uint32_t& head = heads_[at];
            while (head != kNone && taken[head]) head = next_[head];
            return head;
        }
    }

private:
    bool Has(uint32_t k) const {
        const char* text = key_(list_[k]);
        return text != nullptr && text[0] != 0;
    }
    size_t Hash(std::string_view text) const {
        return std::hash<std::string_view>{}(text) & (keys_.size() - 1);
    }
    // Entry k goes in front of the entries (later in the list) with its key.
    void Add(uint32_t k) {
        std::string_view text(key_(list_[k]));
        for (size_t at = Hash(text);; at = (at + 1) & (keys_.size() - 1)) {
            if (keys_[at] == kNone || text == key_(list_[keys_[at]])) {
                keys_[at] = k;
                next_[k] = heads_[at];
                heads_[at] = k;
                return;
            }
        }
    }

    const POP3MessageEntry* list_;
    KeyOf key_;
    std::vector<uint32_t> keys_;   // an entry with the slot's key, kNone for a free slot
    std::vector<uint32_t> heads_;  // the slot's first entry not known to be taken
    std::vector<uint32_t> next_;   // the next entry (in list order) with the same key
};

const char* UidlOf(const POP3MessageEntry& e) { return e.uidl; }
const char* IdentityOf(const POP3MessageEntry& e) { return e.identity; }
const char* IdentityWithoutUidl(const POP3MessageEntry& e) { return e.uidl == nullptr ? e.identity : nullptr; }

// Which box entry is which server entry, as the passes of MatchBox find it:
// the server entry of each box entry (kNone: none yet, kGone: its UIDL now
// names another message), whether the box entry is due for deletion, and
// which server entries are taken.
struct BoxMatches {
    static constexpr uint32_t kNone = KeyIndex::kNone;
    static constexpr uint32_t kGone = kNone - 1;
    BoxMatches(size_t entries, uint32_t count, uint32_t now, int32_t daysToLive)
        : matchOf(entries, kNone), due(entries, 0), taken(count, 0), now(now), daysToLive(daysToLive) {}
    std::vector<uint32_t> matchOf;
    std::vector<char> due;
    std::vector<char> taken;
    uint32_t now;
    int32_t daysToLive;

    bool DueNow(const char* line) const {
        return (BoxEntryFlags(line) & kDeleteAtOnce) || BoxEntryExpired(BoxEntryArrival(line), now, daysToLive);
    }
    void Take(size_t entry, uint32_t k, bool isDue) {
        taken[k] = 1;
        matchOf[entry] = k;
        due[entry] = isDue;
    }
};

// The UIDL pairs, in file order; with confirm, a due message matched by its
// UIDL alone is confirmed by its identity first.
void MatchByUidl(const BoxLines& lines, POP3MessageEntry* list, uint32_t count, bool confirm, ConnHandle handle,
                 BoxMatches* m) {
    KeyIndex byUidl(list, count, UidlOf);
    for (size_t i = 0; i < lines.Count(); ++i) {
        const char* line = lines.At(i);
        BoxKeys keys = KeysOf(line);
        if (keys.uidl == nullptr) continue;
        uint32_t k = byUidl.FirstFree(std::string_view(keys.uidl, keys.uidlLength), m->taken);
        if (k == BoxMatches::kNone) continue;  // perhaps a message without UIDL, by identity below
        bool isDue = m->DueNow(line);
        if (isDue && confirm && !SameIdentity(keys, list[k].identity)) {
            Confirmed confirmed = ConfirmByIdentity(handle, keys, &list[k], k + 1);
            if (confirmed == Confirmed::kOther) {  // its message is gone; this one is new
                m->matchOf[i] = BoxMatches::kGone;
                continue;
            }
            if (confirmed == Confirmed::kUnknown) isDue = false;
        }
        m->Take(i, k, isDue);
    }
}

// The identities of the box entries still unmatched, in file order: an
// entry with a UIDL only matches a message without one.
void MatchByIdentity(const BoxLines& lines, const POP3MessageEntry* list, uint32_t count, BoxMatches* m) {
    // Built now, so that identities read while confirming count too, and
    // only once an entry is left for them: where every entry found its
    // message by UIDL (the box of an account that keeps its mail on the
    // server) no identity is hashed at all.
    std::optional<KeyIndex> byIdentity, byIdentityAlone;
    for (size_t i = 0; i < lines.Count(); ++i) {
        if (m->matchOf[i] != BoxMatches::kNone) continue;
        const char* line = lines.At(i);
        BoxKeys keys = KeysOf(line);
        if (keys.identity == nullptr) continue;
        std::optional<KeyIndex>& index = keys.uidl != nullptr ? byIdentityAlone : byIdentity;
        if (!index) index.emplace(list, count, keys.uidl != nullptr ? IdentityWithoutUidl : IdentityOf);
        uint32_t k = index->FirstFree(keys.identity, m->taken);
        if (k == BoxMatches::kNone) continue;
        m->Take(i, k, m->DueNow(line));
    }
}

// The matches into the list's flags and the box lines: an unmatched entry
// is dropped, a matched one without UIDL gets its message's.  *changed when
// a line was dropped or replaced; false when memory ran out.
bool ApplyMatches(BoxLines& lines, POP3MessageEntry* list, const BoxMatches& m, bool* changed) {
    for (size_t i = 0; i < lines.Count(); ++i) {
        const char* line = lines.At(i);
        if (m.matchOf[i] == BoxMatches::kNone || m.matchOf[i] == BoxMatches::kGone) {
            // The message is no longer on the server.
            lines.Drop(i);
            *changed = true;
            continue;
        }
        POP3MessageEntry* match = &list[m.matchOf[i]];
        match->flags |= kRetrieved;
        if (m.due[i]) match->flags |= kDelete;
        if (KeysOf(line).uidl == nullptr && match->uidl != nullptr) {
            // Upgrade: keep flags and arrival, add the server's UIDL.
            TrackedText identity(BoxEntryIdentity(line));
            TrackedText upgraded(
                identity ? MakeBoxEntry(BoxEntryFlags(line), BoxEntryArrival(line), match->uidl, identity.get())
                         : nullptr);
            if (upgraded == nullptr) return false;
            // Flags and arrival stay exactly as they were written.
            std::memcpy(upgraded.get(), line, kUidlLengthOffset);
            if (!lines.Replace(i, upgraded.get())) return false;
            *changed = true;
        }
    }
    return true;
}

// Box matching shared by ReconcileWithBox and MarkFromBox: marks retrieved and
// due messages, drops the entries whose message is gone, gives UIDLs to
// entries matched by identity, and rewrites the box file when an entry was
// dropped or changed (a box that the server's list leaves as it is stays
// untouched on disk).
//
// Which box entry is which message: where a box entry and a server message
// both carry a UIDL, the UIDLs alone decide, since a server may hold several
// messages with one Message-ID (a message delivered twice, a resent copy),
// each under a UIDL of its own; the identity counts only where one side has
// no UIDL.  Each server message matches one box entry at most and each box
// entry one message at most: a second entry for a message drops out, and a
// second message with an identity already matched stays new.  The UIDL
// pairs are taken first, then the identities, each in file order and each
// box entry taking the first message (in list order) still free; with the
// server entries indexed by their keys a box of many entries costs one pass
// over each side.
//
// With confirm, a due message matched by its UIDL is deleted only when its
// identity agrees: another identity makes it a new message (and its entry
// is dropped), an identity that cannot be read keeps it on the server for
// now.  false when memory ran out (the box file is then left as it was).
bool MatchBox(AccountBox* box, const char* server, const char* user, POP3MessageEntry* list, uint32_t count,
              int32_t daysToLive, bool confirm, ConnHandle handle) {
    BoxLines& lines = box->lines;
    if (lines.Count() == 0) return true;
    try {
        BoxMatches m(lines.Count(), count, static_cast<uint32_t>(plat::Now()), daysToLive);
        MatchByUidl(lines, list, count, confirm, handle, &m);
        MatchByIdentity(lines, list, count, &m);
        bool changed = false;
        if (!ApplyMatches(lines, list, m, &changed)) return false;
        if (changed) WritePMXLines(&box->name, user, server, lines);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The host's marks follow their messages: each previous entry hands its
// flags to one new entry at most, and each new entry takes the flags of
// one previous entry at most, so that two messages with one identity keep
// apart.  First the previous entries whose message still has their number,
// then the others, each to the first new entry still free that matches.
// false when memory ran out.
bool CarryMarks(const POP3MessageEntry* previous, uint32_t previousCount, POP3MessageEntry* list,
                uint32_t count) {
    try {
        std::vector<char> taken(count, 0), placed(previousCount, 0);
        for (uint32_t p = 0; p < previousCount; ++p) {
            uint32_t own = previous[p].number;
            if (own < 1 || own > count || taken[own - 1] || !EntriesMatch(previous[p], list[own - 1])) continue;
            list[own - 1].flags = previous[p].flags;
            taken[own - 1] = 1;
            placed[p] = 1;
        }
        for (uint32_t p = 0; p < previousCount; ++p) {
            if (placed[p]) continue;
            for (uint32_t i = 0; i < count; ++i) {
                if (taken[i] || !EntriesMatch(previous[p], list[i])) continue;
                list[i].flags = previous[p].flags;
                taken[i] = 1;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool BoxEntryExpired(uint32_t arrival, uint32_t now, int32_t daysToLive) {
    int32_t age = static_cast<int32_t>(now - arrival) / 86400;
    return static_cast<uint32_t>(age) > static_cast<uint32_t>(daysToLive);
}

namespace {

// How a step of asking the server for its list went: STAT, or LIST with
// UIDL.  kLost: the connection failed (its error shown when fatal);
// kUnusable: the server refused the answer.  A refused or unsupported UIDL
// is no failure: the messages are then recognised by their identities.
enum class ListStep { kOk, kLost, kUnusable };

ListStep StatStep(ConnHandle handle, uint32_t* count, uint32_t* serverSize) {
    int r = Pop3Stat(handle, count, serverSize);
    if (r == kListingOk) return ListStep::kOk;
    if (r == kListingRefused) return ListStep::kUnusable;
    ReportConnError(ConnectionOf(handle));
    return ListStep::kLost;
}

// Number and size (LIST) and the UIDLs the server offers into list.
ListStep ListingStep(ConnHandle handle, Pop3EntryList* list) {
    int r = Pop3ListAll(handle, list->data(), list->count());
    if (r == kListingRefused) return ListStep::kUnusable;
    if (r != kListingOk) {
        ReportConnError(ConnectionOf(handle));
        return ListStep::kLost;
    }
    r = Pop3UidlAll(handle, list->data(), list->count());
    if (IsSocketError(r)) {
        ReportConnError(ConnectionOf(handle));
        return ListStep::kLost;
    }
    return ListStep::kOk;
}

int ListResultOf(ListStep step) { return step == ListStep::kLost ? kListLost : kListUnusable; }

// The list building's result for a head-reading result: the failures
// that end it by their names, any other value passed over.
int ListResultOfHead(int head) {
    switch (head) {
    case kHeadOk: return kListBuilt;
    case kHeadLost: return kListLost;
    case kHeadRefused: return kListUnusable;
    case kHeadFileFailed: return kListHeadUnstored;
    case kHeadNoMemory: return kListNoMemory;
    default: return head;
    }
}

// The quick check of an unchanged server: the same count as the previous
// list and the same last message (its UIDL, or its head read again).  Used
// result codes: ListBuildCode (*unchanged is then set).
int QuickCheck(ConnHandle handle, const POP3MessageEntry* previous, uint32_t previousCount, uint32_t count,
               bool* unchanged) {
    *unchanged = false;
    if (count != previousCount) return kListBuilt;
    if (count == 0) {
        *unchanged = true;
        return kListBuilt;
    }
    const POP3MessageEntry& last = previous[count - 1];
    if (last.uidl != nullptr) {
        char text[512];
        int r = Pop3UidlOne(handle, count, text);
        if (r != kListingOk && r != kListingRefused) {
            ReportConnError(ConnectionOf(handle));
            return kListLost;
        }
        *unchanged = r == kListingOk && std::strcmp(text, last.uidl) == 0;
        return kListBuilt;
    }
    POP3MessageEntry probe{};
    int r = ReadEntryHead(handle, count, &probe);
    probe.date = r == kHeadOk ? probe.date : 0;
    bool same = r == kHeadOk && HeadEquals(probe, last);
    FreeText(&probe.identity);
    FreeText(&probe.from);
    FreeText(&probe.subject);
    if (r != kHeadOk) return ListResultOfHead(r);
    *unchanged = same;
    return kListBuilt;
}

// The previous entries whole for an unchanged server: the UIDLs go along,
// since without them the box matching would fall back on identities, which
// several messages may share.  false when memory ran out.
bool CopyUnchanged(Pop3EntryList* list, const POP3MessageEntry* previous) {
    for (uint32_t i = 0; i < list->count(); ++i) {
        POP3MessageEntry& entry = (*list)[i];
        if (!CopyDetails(&entry, previous[i]) || !CopyText(&entry.uidl, previous[i].uidl)) return false;
        entry.size = previous[i].size;
        entry.flags = previous[i].flags;
        entry.number = i + 1;
    }
    return true;
}

// With UIDLs on both sides: each new entry takes the details of the first
// previous entry with its UIDL and is known.  false when memory ran out.
bool TakeDetailsByUidl(Pop3EntryList* list, const POP3MessageEntry* previous, uint32_t previousCount) {
    for (uint32_t i = 0; i < list->count(); ++i) {
        POP3MessageEntry& entry = (*list)[i];
        for (uint32_t p = 0; p < previousCount; ++p) {
            if (!SameText(previous[p].uidl, entry.uidl) || previous[p].uidl == nullptr) continue;
            if (!CopyDetails(&entry, previous[p])) return false;
            entry.number = i + 1;
            break;
        }
    }
    return true;
}

// Without UIDLs: how many leading messages are unchanged, found by
// bisection on the assumption that a server only appends new messages and
// removes old ones.  Each probe reads message k's head into entry k.  Used
// result codes: Pop3HeadCode (of the probe that failed; *unchangedCount is
// then 0).
int BisectUnchanged(ConnHandle handle, Pop3EntryList* list, const POP3MessageEntry* previous,
                    uint32_t previousCount, uint32_t* unchangedCount) {
    *unchangedCount = 0;
    uint32_t k = list->count() < previousCount ? list->count() : previousCount;
    uint32_t lower = 0, upper = k + 1;
    for (;;) {
        POP3MessageEntry& probe = (*list)[k - 1];
        if (int r = ReadEntryHead(handle, k, &probe); r != kHeadOk) return r;
        uint32_t next;
        if (HeadEquals(probe, previous[k - 1])) {
            lower = k;
            next = (upper + k) / 2;
            if (next < 1) next = 1;
            if (next == k) {
                *unchangedCount = k;
                return kHeadOk;
            }
        } else {
            upper = k;
            next = (lower + k) / 2;
            if (next < 1) next = 1;
            if (next == k) {
                *unchangedCount = k - 1;
                return kHeadOk;
            }
        }
        k = next;
    }
}

// The first m entries take the details, flags and numbers of the previous
// ones.  false when memory ran out.
bool CopyLeading(Pop3EntryList* list, const POP3MessageEntry* previous, uint32_t m) {
    for (uint32_t i = 0; i < m; ++i) {
        POP3MessageEntry& entry = (*list)[i];
        if (!CopyDetails(&entry, previous[i])) return false;
        entry.flags = previous[i].flags;
        entry.number = i + 1;
    }
    return true;
}

// What the previous list tells of a changed server's entries, by UIDL or
// by bisection, and the heads still unknown read.  Used result codes:
// ListBuildCode, or a head-reading result passed over (the list is then
// usable as it stands).
int LearnEntries(ConnHandle handle, Pop3EntryList* list, const POP3MessageEntry* previous,
                 uint32_t previousCount) {
    if (previousCount > 0) {
        if ((*list)[0].uidl != nullptr && previous[0].uidl != nullptr) {
            if (!TakeDetailsByUidl(list, previous, previousCount)) return kListNoMemory;
        } else {
            uint32_t unchangedCount = 0;
            int r = BisectUnchanged(handle, list, previous, previousCount, &unchangedCount);
            if (r == kHeadLost) ReportConnError(ConnectionOf(handle));
            if (r != kHeadOk) return ListResultOfHead(r);
            if (!CopyLeading(list, previous, unchangedCount)) return kListNoMemory;
        }
    }
    uint32_t failedAt = 0;
    int r = ReadUnknownHeads(handle, list->data(), list->count(), &failedAt);
    if (r == kHeadLost) ReportConnError(ConnectionOf(handle));
    return ListResultOfHead(r);
}

}  // namespace

bool ListBuildingFailed(int result) { return result >= kListLost && result <= kListNoMemory; }

int ReconcileWithBox(ConnHandle handle, const char* server, const char* user, Pop3EntryList* listOut,
                     uint32_t* serverSize, uint32_t* newCount, uint32_t* newSize, int32_t daysToLive) {
    listOut->Reset();
    *serverSize = *newCount = *newSize = 0;
    uint32_t count = 0;
    if (StatStep(handle, &count, serverSize) != ListStep::kOk) return kReconcileListFailed;
    if (count == 0) return kReconciled;

    Pop3EntryList list;
    if (!list.Allocate(count)) return kReconcileNoMemory;
    if (ListingStep(handle, &list) != ListStep::kOk) return kReconcileListFailed;

    AccountBox box;
    if (!LoadBox(server, user, &box)) return kReconcileNoMemory;
    if (box.lines.Count() > 0) {
        // Without UIDLs on both sides the box entries can only be recognised
        // by the identities read from the message heads.
        bool boxHasUidl = KeysOf(box.lines.At(0)).uidl != nullptr;
        if (list[0].uidl == nullptr || !boxHasUidl) Pop3FillIdentities(handle, list.data(), count, false);
        else FillMissingIdentities(handle, list.data(), count);
        if (!MatchBox(&box, server, user, list.data(), count, daysToLive, true, handle)) return kReconcileNoMemory;
    }
    CountNew(list.data(), count, newCount, newSize);
    *listOut = std::move(list);
    return kReconciled;
}

int MarkFromBox(ConnHandle handle, const char* server, const char* user, POP3MessageEntry* list,
                uint32_t count, uint32_t* newCount, uint32_t* newSize, int32_t daysToLive) {
    *newCount = *newSize = 0;
    if (count == 0 || list == nullptr) return 0;
    AccountBox box;
    if (LoadBox(server, user, &box)) MatchBox(&box, server, user, list, count, daysToLive, false, handle);
    CountNew(list, count, newCount, newSize);
    return 0;
}

int BuildServerList(ConnHandle handle, const POP3MessageEntry* previous, uint32_t previousCount,
                    Pop3EntryList* listOut, uint32_t* serverSize, const char* server, const char* user) {
    listOut->Reset();
    *serverSize = 0;
    if (previous == nullptr) previousCount = 0;
    uint32_t count = 0;
    if (ListStep step = StatStep(handle, &count, serverSize); step != ListStep::kOk) return ListResultOf(step);

    bool unchanged = false;
    if (int r = QuickCheck(handle, previous, previousCount, count, &unchanged); r != kListBuilt) return r;
    if (count == 0) return kListBuilt;

    Pop3EntryList list;
    if (!list.Allocate(count)) return kListNoMemory;
    if (unchanged) {
        if (!CopyUnchanged(&list, previous)) return kListNoMemory;
        *listOut = std::move(list);
        return kListBuilt;
    }

    if (ListStep step = ListingStep(handle, &list); step != ListStep::kOk) return ListResultOf(step);
    for (POP3MessageEntry& entry : list) entry.number = 0;  // identity not known yet

    int passedOver = LearnEntries(handle, &list, previous, previousCount);
    if (ListBuildingFailed(passedOver)) return passedOver;
    if (passedOver != kListBuilt) {
        // A message whose head cannot be used ends the reading; the list
        // built so far is still good for the host.
        for (uint32_t j = 0; j < count; ++j) list[j].number = j + 1;
    }

    if (!CarryMarks(previous, previousCount, list.data(), count)) return kListNoMemory;
    *listOut = std::move(list);
    return passedOver;
}

}  // namespace rz
