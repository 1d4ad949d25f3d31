// message_intake.cpp - see message_intake.h.
#include "incoming/message_intake.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <map>
#include <set>
#include <vector>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "incoming/delivery.h"
#include "incoming/split_message.h"
#include "mime/header_params.h"
#include "mime/header_reader.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/flush_set.h"
#include "post/notification.h"
#include "post/queue_files.h"
#include "post/recipients.h"
#include "store/commands.h"
#include "store/config.h"
#include "store/store_file.h"
#include "store/zas_publish.h"
#include "store/zas_record.h"

namespace rz {

namespace {

constexpr uint32_t kTraceDecisions = 2;
constexpr long kWholeFile = 0x7FFFFFFF;

inline constexpr char kPodleAdr[] = "PODLEADR";

std::string BareName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string AddressOf(const RecipientEntry& e) { return e.LocalPart + "@" + e.Domain; }

}  // namespace

// The locked X-file of the pair being processed, and what it records of
// the copies written for it, in lines appended after the lines its readers
// take: "~N <key> <copy>" before a copy's header file is created,
// "~A <key> <copy>" when that name was taken by another message after all,
// "~K <key> <copy>" just before the header record makes the copy visible,
// "~F" once every copy is on stable storage.  No line of an X-file of
// either form begins with "~", and a journal line counts only where no
// other line follows it, so that no addressing or data-file line is ever
// read as the journal's.  ~K reaches stable storage before the header
// record is made visible: with the copy's files, in the one flush of the
// batch the copy is written in (DeliveredPairs); the other lines need no
// flush of their own, as each only narrows what a ~K line or the copies'
// files already tell.  A copy whose last line is ~N was cut short and is
// removed, unless its header record is complete (then the name is another
// message's).
//
// Queues written before the "~" came carry the same lines without it
// ("N <key> <copy>" and so on, and "F - -"); they are read in that exact
// form only: a key of a copy ("L:" or "V:" and its index), a base ending in
// eight hexadecimal digits, the finished line as it was written.
class PairJournal : public CopyJournal {
public:
    // text, when given, is the X-file's contents read whole just before,
    // which left the handle at the file's end; otherwise the journal is read
    // from the file.
    PairJournal(int xFile, const char* xPath, const std::string* text = nullptr) : xFile_(xFile), xPath_(xPath) {
        if (text == nullptr) {
            ReadJournal();
            return;
        }
        ParseJournal(*text);
        atEnd_ = true;
    }
    ~PairJournal() override { Close(); }
    PairJournal(const PairJournal&) = delete;
    PairJournal& operator=(const PairJournal&) = delete;

    // The handle, for a caller that may move its position.
    int handle() {
        atEnd_ = false;
        return xFile_;
    }
    // The handle, to be flushed (-1 once closed).
    int fd() const { return xFile_; }

    // True when the copy for key is complete.  The remains of a copy that
    // was cut short are removed, so that it is written anew.
    bool Done(const std::string& key) {
        auto at = entries_.find(key);
        if (at == entries_.end()) return false;
        Entry& e = at->second;
        plat::FileStatus status;
        std::string zas = e.copy + ".zas";
        bool whole = plat::Status(zas.c_str(), &status) == 0 && status.size == kZasRecordSize;
        if (e.state == 'K' && whole) {
            // A walk killed between publishing the record and removing its
            // draft left the draft, a second name of the record.
            RemoveZasDraft(e.copy);
            return true;
        }
        if (e.state == 'K' || (e.state == 'N' && !whole)) RemoveUnfinishedCopy(e.copy.c_str());
        entries_.erase(at);
        return false;
    }

    // The key of the copy being written next.
    void Begin(const std::string& key) { key_ = key; }
    bool finished() const { return finished_; }
    // Written once the copies are on stable storage; the ~K lines protect
    // them until then, so this line needs no flush of its own.
    void Finished() { Append("~F", false); }
    // ~N and ~A only name what the next ~K line would otherwise leave
    // unknown; ~K must be on stable storage before the header record is
    // visible (the batch flushes it with the copy), so a copy whose ~K line
    // cannot be written must not be made visible.
    void Starting(const char* base) override { AppendCopy('N', base, false); }
    void Abandoned(const char* base) override { AppendCopy('A', base, false); }
    bool Completing(const char* base) override {
        if (!AppendCopy('K', base, false)) return false;
        completed_[base] = key_;
        return true;
    }
    // The copy completed under base lost its name to another message when
    // its batch made it visible: it is written anew by a later walk.
    void AbandonCompleted(const std::string& base) {
        auto at = completed_.find(base);
        if (at != completed_.end()) Append("~A " + at->second + " " + base, false);
    }

    // Leaves the X-file open and locked for its owner.
    void Release() { xFile_ = -1; }

    void Close() {
        atEnd_ = false;
        if (xFile_ < 0) return;
        UnlockRegion(xFile_, 0, kWholeFile);
        TrackedClose(xFile_);
        xFile_ = -1;
    }

private:
    struct Entry {
        std::string copy;
        char state = 'N';  // the letter of its last line
    };

    bool AppendCopy(char letter, const char* base, bool sync) {
        if (key_.empty()) return false;
        return Append(std::string("~") + letter + " " + key_ + " " + base, sync);
    }

    // One line at the file's end; true when it is written (and, with sync,
    // on stable storage).  A file whose last line has no line end gets one
    // first, so that the journal never runs into the line before it.
    bool Append(const std::string& text, bool sync) {
        if (xFile_ < 0) return false;
        std::string line = text + "\r\n";
        // The position is the file's end after the journal was read to it
        // and after every whole line written; only this object moves it
        // while the pair is locked (see handle()).
        long end = atEnd_ ? -1 : plat::Seek(xFile_, 0, SEEK_END);
        if (!endKnown_) {
            long length = end >= 0 ? end : plat::Length(xFile_);
            char last = '\n';
            if (length > 0 && plat::ReadAt(xFile_, &last, 1, length - 1) != 1) last = '\n';
            if (last != '\n') line.insert(0, "\r\n");
            endKnown_ = true;
        }
        bool written = plat::Write(xFile_, line.data(), static_cast<unsigned>(line.size())) ==
                       static_cast<int>(line.size());
        atEnd_ = written;
        bool synced = written && (!sync || plat::Sync(xFile_) == 0);
        if (!synced) LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), xPath_.c_str());
        return synced;
    }

    void ReadJournal() {
        if (xFile_ < 0) return;
        // Bounded like a journal can grow: nothing is taken from a larger one.
        constexpr size_t kJournalMax = 64u * 1024 * 1024;
        std::string text;
        int r = ReadCommandFileText(xFile_, kJournalMax, &text);
        if (r == kCommandTextTooLarge) return;
        atEnd_ = r == kCommandTextWhole;
        ParseJournal(text);
    }

    // The lines after the last line that is not the journal's.
    void ParseJournal(const std::string& text) {
        std::vector<std::pair<size_t, size_t>> tail;  // offset and length of each journal line
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find_first_of("\r\n", at);
            if (end == std::string::npos) end = text.size();
            size_t length = end - at;
            if (length > 0) {
                if (IsJournalLine(text.data() + at, length)) tail.emplace_back(at, length);
                else tail.clear();
            }
            at = end + 1;
        }
        for (const auto& [offset, length] : tail) TakeLine(text.substr(offset, length));
    }

    void TakeLine(std::string line) {
        if (line[0] == '~') line.erase(0, 1);
        if (line[0] == 'F') {
            finished_ = true;
            return;
        }
        size_t keyEnd = line.find(' ', 2);
        std::string key = line.substr(2, keyEnd - 2);
        if (line[0] == 'A') {
            entries_.erase(key);
            return;
        }
        Entry& e = entries_[key];
        e.copy = line.substr(keyEnd + 1);
        e.state = line[0];
    }

    static bool IsJournalLine(const char* data, size_t length) {
        std::string line(data, length);
        if (line == "~F") return true;
        if (line == "F - -") return true;  // the finished line of queues written before
        bool marked = line[0] == '~';
        if (marked) line.erase(0, 1);
        if (line.size() < 4 || std::strchr("NAK", line[0]) == nullptr || line[1] != ' ') return false;
        size_t keyEnd = line.find(' ', 2);
        if (keyEnd == std::string::npos || keyEnd == 2 || keyEnd + 1 >= line.size()) return false;
        if (marked) return true;
        return IsCopyKey(line.substr(2, keyEnd - 2)) && IsCopyBase(line.substr(keyEnd + 1));
    }

    // "L:<user>:<index>" or "V:<office>:<address>:<index>", as CopyKey makes it.
    static bool IsCopyKey(const std::string& key) {
        if (key.size() < 4 || (key.compare(0, 2, "L:") != 0 && key.compare(0, 2, "V:") != 0)) return false;
        size_t colon = key.rfind(':');
        if (colon < 2 || colon + 1 >= key.size()) return false;
        size_t digits = colon + 1 + (key[colon + 1] == '-' ? 1 : 0);
        if (digits >= key.size()) return false;
        for (size_t i = digits; i < key.size(); ++i)
            if (key[i] < '0' || key[i] > '9') return false;
        return true;
    }

    // A folder and the eight hexadecimal digits of a message's name.
    static bool IsCopyBase(const std::string& base) {
        if (base.size() < 9 || base[base.size() - 9] != '/') return false;
        for (size_t i = base.size() - 8; i < base.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(base[i]))) return false;
        return true;
    }

    int xFile_;
    std::string xPath_;
    bool atEnd_ = false;     // the handle's position is the file's end
    bool endKnown_ = false;  // the file's last byte was looked at
    bool finished_ = false;
    std::string key_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::string> completed_;  // base -> key of the copies completed in this call
};

namespace {

// The D-file, then the X-file (closed first); a D-file that is gone already
// is no failure.  A D-file that cannot be removed keeps its X-file, whose
// journal tells a later walk to remove them both.
void RemovePair(PairJournal& journal, const char* xPath, const char* dPath) {
    bool gone = plat::Remove(dPath) == 0 || errno == ENOENT;
    journal.Close();
    if (gone) plat::Remove(xPath);
}

// The journal key of a copy: who it is for, in one word.
std::string CopyKey(const RecipientEntry& e) {
    std::string key = e.OfficeName.empty() ? "L:" + e.UserId : "V:" + e.OfficeName + ":" + AddressOf(e);
    for (char& c : key)
        if (static_cast<unsigned char>(c) <= ' ') c = '_';
    UpperText(&key[0]);
    return key + ":" + std::to_string(e.Index);
}

// Leaves the pair in the queue as it is, journal and all, for a later walk:
// nothing can be stored now, through no fault of the message.
int KeepQueued(PairJournal& journal, const char* xPath, int error) {
    journal.Close();
    LogText(CZ("Zásilku '%s' nyní nelze uložit (%s); zůstává ve frontě.\n"), BareName(xPath).c_str(),
            std::strerror(error ? error : EIO));
    return kIntakeNotStored;
}

// Moves the pair into "odlozeno".  When that cannot be done, the pair stays
// in the queue untouched (a later walk tries it again; nothing is set aside
// where no walk would find it): kIntakeNotStored.  The X-file is closed.
int Postpone(PairJournal& journal, const char* xPath, const char* dPath, const char* reason, int result) {
    LogText("%s\n", reason);
    std::string folder = std::string(InternetQueueFolder()) + kPostponedFolder + "/";
    std::string xName = BareName(xPath), dName = BareName(dPath);
    std::string xTarget = folder + xName, dTarget = xTarget;
    dTarget.back() = 'd';
    plat::ClearStorageFault();
    bool copied = MakeFolders(folder.c_str()) == 0 && CopyOpenFile(journal.handle(), xTarget.c_str()) == 0;
    if (copied && CopyFile(dTarget.c_str(), dPath) != 0) {
        plat::Remove(xTarget.c_str());
        copied = false;
    }
    if (copied) {
        // Both files and their names on stable storage before the pair goes.
        plat::FlushSet moved;
        moved.AddFile(xTarget);
        moved.AddFile(dTarget);
        moved.AddFolder(folder);
        moved.AddFolder(InternetQueueFolder());  // "odlozeno" itself may be new
        if (moved.Flush() != 0) {
            plat::Remove(xTarget.c_str());
            plat::Remove(dTarget.c_str());
            copied = false;
        }
    }
    if (!copied) {
        int error = plat::LastStorageFault() ? plat::LastStorageFault() : errno;
        LogText(CZ("Zásilku (soubory %s, %s) nelze přemístit do adresáře %sodlozeno.\n"), xName.c_str(),
                dName.c_str(), InternetQueueFolder());
        return KeepQueued(journal, xPath, error);
    }
    journal.Close();
    plat::Remove(xPath);
    plat::Remove(dPath);
    LogText(CZ("Zásilka (soubory %s, %s) byla přemístěna"), xName.c_str(), dName.c_str());
    LogText(CZ("do adresáře %sodlozeno."), InternetQueueFolder());
    return result;
}

// Everything one call works with.
struct Intake {
    // The batch of the walk, or one of this call's own (flushed when the
    // call ends); declared first, so that it outlives the journal.
    std::unique_ptr<DeliveredPairs> ownBatch;
    DeliveredPairs* batch;
    std::unique_ptr<PairJournal> journal;
    const char* xPath;
    const char* dPath;
    TrackedFile dFile;
    BufferedFile reader;
    PtrListPtr headers;
    TrackedText mimeVersion;
    PtrListPtr recipients{RecipientListCreate()};
    PtrListPtr receipts;
    RecipientEntryPtr sender;
    int local = 0, retransmitted = 0, fax = 0, unsorted = 0, notDelivered = 0;

    Intake(int xFile, const char* x, const char* d, DeliveredPairs* b, const std::string* xText)
        : ownBatch(b ? nullptr : std::make_unique<DeliveredPairs>()),
          batch(b ? b : ownBatch.get()),
          journal(std::make_unique<PairJournal>(xFile, x, xText)),
          xPath(x),
          dPath(d) {}
    // A pair that leaves without its batch's flush (an exception) leaves
    // its copies as drafts: its journal has them redone by a later walk.
    ~Intake() {
        if (journal) batch->Forget(journal.get());
    }
    Intake(const Intake&) = delete;
    Intake& operator=(const Intake&) = delete;

    // Copies written for this pair wait in the batch to be made visible:
    // before the pair leaves the queue any other way (postponed, kept), the
    // batch is flushed with this pair's journal, so the copies already
    // written stay delivered as a copy made visible at once would.
    void SettleCopies() {
        if (pendingCopies == 0) return;
        pendingCopies = 0;
        batch->Flush(journal.get());
    }

    int Postponed(int result, const char* reason) {
        dFile.Close();
        SettleCopies();
        return Postpone(*journal, xPath, dPath, reason, result);
    }

    // True (and the pair kept queued) when a file call since the storage
    // fault was last cleared failed for want of room or an I/O error.
    bool StorageFaultKeeps() {
        int fault = plat::LastStorageFault();
        if (fault == 0) return false;
        dFile.Close();
        SettleCopies();
        KeepQueued(*journal, xPath, fault);
        return true;
    }

    // A step failed: when the local storage is at fault (a full disk, an
    // I/O error), the pair stays queued for a later walk; otherwise the
    // message itself is, and it is postponed.
    int Failed(int result, const char* reason) {
        if (StorageFaultKeeps()) return kIntakeNotStored;
        return Postponed(result, reason);
    }

    int pendingCopies = 0;  // copies of this pair waiting in the batch

    // The copies go to stable storage and become visible, then the pair is
    // removed: with the batch (the walk's, for many pairs together; or the
    // call's own, when the call ends).
    void Finish() {
        dFile.Close();
        pendingCopies = 0;
        batch->Add(std::move(journal), xPath, dPath);
    }

    // Runs action once the copy under base is visible.
    void AfterVisible(const std::string& base, std::function<void()> action) {
        DeferringZasRecords scope(&batch->records());
        WhenZasVisible(base, std::move(action));
    }

    bool Mime() const { return mimeVersion != nullptr; }
};

void RunMailboxCommand(const std::string& userId) {
    char command[kCommandSize] = "";
    if (!CheckMessageForCommand(command, userId.c_str(), RootFolder())) return;
    DebugTrace(kTraceDecisions, "CheckMessageForCommand %s.\n", command);
    int started = RunExternalProgramm(command);
    DebugTrace(kTraceDecisions, "RunExternalProgramm=%d.\n", started);
}

// Writes the copy for entry unless the journal has it; kCopyWritten or the
// copy's failure.  The copy's files belong to the batch, which flushes them
// and then makes the copy visible; *base (when given) gets the copy's base,
// "" for a copy written before.
int WriteCopy(Intake& in, const RecipientEntry& entry, int32_t index, std::string* base = nullptr) {
    if (base) base->clear();
    std::string key = CopyKey(entry);
    if (in.journal->Done(key)) return kCopyWritten;
    char name[260] = "";
    in.journal->Begin(key);
    plat::ClearStorageFault();
    int rc;
    {
        plat::CollectingFiles files(&in.batch->files());
        DeferringZasRecords records(&in.batch->records());
        rc = WriteRecipientCopy(entry, in.headers.get(), in.recipients.get(), *in.sender, index,
                                in.mimeVersion.get(), in.dFile.get(), &in.reader, name, in.journal.get());
    }
    if (rc == kCopyWritten) {
        in.batch->Owns(name, in.journal.get());
        ++in.pendingCopies;
        if (base) *base = name;
    }
    return rc;
}

int CopyFailed(Intake& in, int rc) {
    return in.Failed(kIntakeWriteFailed,
                        rc == kCopyNoFolder ? CZ("Zásilka nemohla být doručena: Chybný adresář schránky.")
                                            : CZ("Zásilka nemohla být doručena: chyba při zápisu do schránky."));
}

bool IsFaxDomain(const std::string& domain) {
    return CompareNoCase(domain.c_str(), "fax") == 0 || CompareNoCase(domain.c_str(), "fax.fax") == 0;
}

bool IsMailerDaemon(const std::string& local) {
    for (const char* name : {"MAILER", "MAILER-DEMON", "MAILER-DAEMON"})
        if (CompareNoCase(local.c_str(), name) == 0) return true;
    return false;
}

std::string UnmappedAddress(const RecipientEntry& e) {
    const std::string& local = e.UnmappedLocal.empty() ? e.LocalPart : e.UnmappedLocal;
    const std::string& domain = e.UnmappedLocal.empty() ? e.Domain : e.UnmappedDomain;
    return local + "@" + domain;
}

// Resolution without envelope recipients: by the head, then X-Envelope-To
// and "Received: ... for" for PODLEADR, else the unsorted box.
void ResolveByHead(Intake& in, bool podleAdr) {
    PtrList* list = in.recipients.get();
    for (int i = 0; i < PtrListCount(list); ++i)
        if (RecipientAt(list, i)->Kind >= kRecipientReplyTo) RecipientAt(list, i)->Status = kRecipientSkipped;
    bool triedEnvelopeTo = false, triedReceived = false;
    for (;;) {
        CheckUsers(list);
        bool any = false;
        for (int i = 0; i < PtrListCount(list); ++i) {
            RecipientEntry* e = RecipientAt(list, i);
            if (e->Status != kRecipientDeliver) e->Status = kRecipientSkipped;
            else any = true;
        }
        if (any) return;
        if (podleAdr && !triedEnvelopeTo) {
            triedEnvelopeTo = true;
            ReadAddressHeader("X-Envelope-To", in.headers.get(), list, false, kRecipientTo, nullptr, false, false);
            continue;
        }
        if (podleAdr && !triedReceived) {
            triedReceived = true;
            std::string address;
            if (ReceivedForAddress(in.headers.get(), &address)) {
                ReadAddressValue(address.data(), address.size(), list, true, kRecipientTo, nullptr, false, false);
                continue;
            }
        }
        break;
    }
    auto unsorted = std::make_unique<RecipientEntry>();
    unsorted->LocalPart = "?";
    unsorted->Domain = "?";
    unsorted->FullText = "?@?";
    unsorted->UserId = kUnsortedUserId;
    unsorted->Index = PtrListCount(list);
    if (PtrListAdd(list, unsorted.get())) unsorted.release();
}

// Resolution with envelope recipients: the envelope decides who gets a copy.
void ResolveByEnvelope(Intake& in, const PtrList* envelope) {
    PtrList* list = in.recipients.get();
    int headerEntries = PtrListCount(list);
    for (int i = 0; i < headerEntries; ++i) RecipientAt(list, i)->Status = kRecipientSkipped;
    for (int j = 0; j < PtrListCount(envelope); ++j) {
        const RecipientEntry* env = RecipientAt(envelope, j);
        bool matched = false;
        for (int i = 0; i < PtrListCount(list) && !matched; ++i) {
            RecipientEntry* e = RecipientAt(list, i);
            if (e->Status == kRecipientSkipped && CompareNoCase(e->LocalPart.c_str(), env->LocalPart.c_str()) == 0 &&
                CompareNoCase(e->Domain.c_str(), env->Domain.c_str()) == 0) {
                e->Status = kRecipientDeliver;
                matched = true;
            }
        }
        if (matched) continue;
        auto copy = std::make_unique<RecipientEntry>(*env);
        copy->Kind = kRecipientTo;
        copy->Status = kRecipientDeliver;
        copy->Index = PtrListCount(list);
        DebugTrace(kTraceSteps, CZ("    *X (P1) uživatel chybí v TO,CC: => přidán :%s\n"), AddressOf(*copy).c_str());
        if (PtrListAdd(list, copy.get())) copy.release();
    }
    CheckUsers(list);
}

void TraceRecipients(const Intake& in) {
    DebugTrace(kTraceSteps, "    *CheckUsers: \n");
    const PtrList* list = in.recipients.get();
    for (int i = 0; i < PtrListCount(list); ++i) {
        const RecipientEntry* e = RecipientAt(list, i);
        if (e->Kind == kRecipientReplyTo) {
            DebugTrace(kTraceSteps, "    *reply-to recipient: %s\n", AddressOf(*e).c_str());
            continue;
        }
        DebugTrace(kTraceSteps, "    *recipient: %s\n", AddressOf(*e).c_str());
        DebugTrace(kTraceSteps, "    *  from Brontix office %s, BrontixID=%s, code: %d\n", e->OfficeName.c_str(),
                   e->UserId.c_str(), e->Status);
    }
    if (in.receipts) {
        DebugTrace(kTraceSteps, "    *%d return-receipt-to users found\n", PtrListCount(in.receipts.get()));
        for (int i = 0; i < PtrListCount(in.receipts.get()); ++i)
            DebugTrace(kTraceSteps, "    *receipt-to recipient: %s\n", AddressOf(*RecipientAt(in.receipts.get(), i)).c_str());
    }
}

void SendNotifications(Intake& in) {
    int delivered = in.local + in.retransmitted + in.unsorted;
    bool receipts = in.receipts && PtrListCount(in.receipts.get()) > 0;
    const char* subject = nullptr;
    if (receipts) subject = delivered > 0 ? kDeliveryNotification : kNonDeliveryNotification;
    else if (in.notDelivered > 0 && IsMailerDaemon(in.sender->LocalPart)) subject = kNonDeliveryNotification;
    if (!subject) return;

    std::vector<std::string> lines;
    const PtrList* head = in.headers.get();
    const char* id = GetHeaderValue("Message-id", head);
    lines.push_back(id ? std::string("Your message with id: ") + id : "Your message");
    if (const char* date = GetHeaderValue("Date", head)) lines.push_back(std::string("sent on: ") + date);
    if (const char* s = GetHeaderValue("Subject", head)) lines.push_back(std::string("with subject: ") + s);
    const PtrList* list = in.recipients.get();
    if (receipts && delivered > 0) {
        lines.push_back("was delivered to:");
        for (int i = 0; i < PtrListCount(list); ++i)
            if (RecipientAt(list, i)->Status == kRecipientDeliver)
                lines.push_back("    " + UnmappedAddress(*RecipientAt(list, i)));
    }
    if (in.notDelivered > 0) {
        lines.push_back("could not be delivered to:");
        for (int i = 0; i < PtrListCount(list); ++i) {
            const RecipientEntry* e = RecipientAt(list, i);
            if (e->Status == kRecipientNotLocal || e->Status == kRecipientUnknownUser)
                lines.push_back("    " + UnmappedAddress(*e) + ": " +
                                (e->Status == kRecipientNotLocal ? "user not local" : "unknown user"));
        }
    }
    std::string from = NotificationSender();
    if (!receipts) {
        QueueNotification(InternetQueueFolder(), from.c_str(), AddressOf(*in.sender).c_str(), subject, lines);
        return;
    }
    for (int i = 0; i < PtrListCount(in.receipts.get()); ++i) {
        std::string to = AddressOf(*RecipientAt(in.receipts.get(), i));
        QueueNotification(InternetQueueFolder(), from.c_str(), to.c_str(), subject, lines);
        DebugTrace(kTraceSteps, "    *receipt message (DR) sent to %s\n", to.c_str());
    }
}

void LogCounts(const Intake& in) {
    if (in.local) LogText(CZ("Zásilka byla doručena %d lokálním adresátům\n"), static_cast<int16_t>(in.local));
    if (in.retransmitted) LogText(CZ("Zásilka byla retranslována %d adresátům\n"), static_cast<int16_t>(in.retransmitted));
    if (in.fax)
        LogText(CZ("Zásilka pro %d adresátů byla umístěna do výstupní fronty faxových zásilek.\n"),
                static_cast<int16_t>(in.fax));
    if (in.unsorted) LogText("%s", CZ("Zásilka byla umístěna do neroztříděné pošty\n"));
    if (in.notDelivered) LogText(CZ("Zásilka NEbyla doručena %d adresátům\n"), static_cast<int16_t>(in.notDelivered));
}

int DeliverByAddress(Intake& in, const PtrList* envelope, bool podleAdr) {
    if (PtrListCount(envelope) == 0) ResolveByHead(in, podleAdr);
    else ResolveByEnvelope(in, envelope);
    // Who is local was decided on files that could not all be read (the
    // Internet configuration, the mappings, the directory): decided again
    // by a later walk, rather than a recipient dropped as unknown.
    if (in.StorageFaultKeeps()) return kIntakeNotStored;
    TraceRecipients(in);
    PtrList* list = in.recipients.get();
    for (int i = 0; i < PtrListCount(list); ++i) {
        RecipientEntry* e = RecipientAt(list, i);
        if (e->Status != kRecipientDeliver) {
            if (e->Status != kRecipientSkipped) ++in.notDelivered;
            continue;
        }
        if (e->OfficeName.empty())
            for (int j = i + 1; j < PtrListCount(list); ++j) {
                RecipientEntry* later = RecipientAt(list, j);
                if (later->Status == kRecipientDeliver && later->OfficeName.empty() &&
                    CompareNoCase(later->UserId.c_str(), e->UserId.c_str()) == 0)
                    later->Status = kRecipientSkipped;
            }
        std::string base;
        int rc = WriteCopy(in, *e, e->Index, &base);
        if (rc != kCopyWritten) return CopyFailed(in, rc);
        if (CompareNoCase(e->UserId.c_str(), kUnsortedUserId) == 0) {
            ++in.unsorted;
        } else if (e->OfficeName.empty()) {
            ++in.local;
            std::string user = e->UserId;
            in.AfterVisible(base, [user] { RunMailboxCommand(user); });
        } else if (IsFaxDomain(e->Domain)) {
            ++in.fax;
        } else {
            ++in.retransmitted;
        }
    }
    // A notification that could not be queued is queued by a later walk,
    // which finds the copies done.
    plat::ClearStorageFault();
    SendNotifications(in);
    if (in.StorageFaultKeeps()) return kIntakeNotStored;
    LogCounts(in);
    in.Finish();
    return kIntakeDelivered;
}

int DeliverToMailbox(Intake& in, const std::string& mailbox, const std::string& pop3User) {
    RecipientEntry entry;
    entry.UserId = mailbox;
    entry.LocalPart = pop3User.empty() ? "?" : pop3User;
    entry.Domain = "?";
    entry.Kind = kRecipientTo;
    int addressed = 0;
    for (int i = 0; i < PtrListCount(in.recipients.get()); ++i)
        if (RecipientAt(in.recipients.get(), i)->Kind <= kRecipientBcc) ++addressed;
    int32_t index = addressed == 1 && PtrListCount(in.recipients.get()) == 1 ? 0 : -1;
    entry.Index = index;
    std::string base;
    int rc = WriteCopy(in, entry, index, &base);
    if (rc != kCopyWritten) return CopyFailed(in, rc);
    if (CompareNoCase(mailbox.c_str(), kUnsortedUserId) != 0) {
        in.AfterVisible(base, [mailbox] { RunMailboxCommand(mailbox); });
        LogText(CZ("Zásilka byla doručena %d lokálním adresátům\n"), 1);
    } else {
        LogText("%s", CZ("Zásilka byla umístěna do neroztříděné pošty\n"));
    }
    in.Finish();
    return kIntakeDelivered;
}

// A message/partial piece: parked in its split folder, then the folder is
// checked for a complete set.
int ParkPiece(Intake& in, bool* restart) {
    DebugTrace(kTraceSteps, "    *Message/Partial encountered\n");
    in.dFile.Close();
    TrackedText id;
    GetHeaderParam(in.headers.get(), "Content-type", "id", id.Out());
    std::string idText = id.c_str();
    if (idText.size() >= 2 && idText.front() == '"' && idText.back() == '"') idText = idText.substr(1, idText.size() - 2);
    if (idText.empty()) {
        plat::Remove(in.dPath);
        in.journal->Close();
        plat::Remove(in.xPath);
        return kIntakeBadHeader;
    }
    DebugTrace(kTraceSteps, "    *id=%s\n", idText.c_str());
    char suffix[4];
    SplitFolderSuffix(idText.c_str(), suffix);
    std::string folder = SplitFolder(suffix);
    if (MakeFolders(folder.c_str()) != 0 ||
        MoveFile((folder + BareName(in.dPath)).c_str(), in.dPath) != 0) {
        LogText(CZ("Adresář '%s' nelze vytvořit.\n"), folder.c_str());
        return in.Failed(kIntakeWriteFailed, CZ("Zásilka nemohla být doručena: chyba při zápisu do schránky."));
    }
    in.journal->Close();
    MoveFile((folder + BareName(in.xPath)).c_str(), in.xPath);
    DebugTrace(kTraceSteps, "    *removed to %s\n", folder.c_str());
    ProcessSplitMessage(suffix, restart);
    return kIntakeSplitPiece;
}

int Process(Intake& in, PtrList* envelope, const RecipientEntry* envelopeSender, const std::string& field1,
            const std::string& field2, bool* restart) {
    in.dFile = TrackedFile(in.dPath, plat::kRdOnly | plat::kBinary);
    if (!in.dFile.valid()) {
        if (plat::IsStorageFault(errno)) return KeepQueued(*in.journal, in.xPath, errno);
        char reason[200];
        std::snprintf(reason, sizeof reason,
                      CZ("Zásilka nemohla být doručena: nelze prečíst soubor s tělem zásilky (%d)."), errno);
        return in.Postponed(kIntakeDataUnreadable, reason);
    }
    ReaderInitAt(&in.reader, 0, 0);  // just opened: at its start
    {
        std::string first(kLineMax + 1, '\0');
        if (!ReaderReadLine(in.dFile.get(), &first[0], &in.reader, kLineMax) ||
            CompareNoCaseN(first.c_str(), "FROM ", 5) != 0)
            ReaderSeek(in.dFile.get(), &in.reader, 0);
    }
    PtrList* head = nullptr;
    int status = 0;
    ParseHeaderFromFile(in.dFile.get(), &in.reader, &head, &status);
    in.headers.reset(head);
    // A read that failed looks like the end of the file to the reader: the
    // head, and every copy read after it, could lack the rest of the message.
    if (in.reader.error) {
        char reason[200];
        std::snprintf(reason, sizeof reason,
                      CZ("Zásilka nemohla být doručena: nelze prečíst soubor s tělem zásilky (%d)."), EIO);
        return in.Failed(kIntakeDataUnreadable, reason);
    }
    // A head that reaches the end of the file is a whole message without a
    // body; only a file without any header line is refused.
    if (!head) {
        if (status == 0) status = kHeaderEndedEarly;
        DebugTrace(kTraceSteps, CZ("    *syntaktická chyba v hlavičce zásilky, Err=%d.\n"), status);
        char reason[200];
        std::snprintf(reason, sizeof reason, CZ("Zásilka nemohla být doručena: syntaktická chyba v hlavičce zásilky (%d)."),
                      status);
        return in.Failed(kIntakeBadHeader, reason);
    }
    GetMimeVersion(in.mimeVersion.Out(), head);
    if (in.Mime()) {
        DebugTrace(kTraceSteps, "    *Mime-Version: %s\n", in.mimeVersion.c_str());
        TrackedText major, minor;
        GetContentTypeMajor(major.Out(), head);
        GetContentTypeMinor(minor.Out(), head);
        std::string a = major.c_str(), b = minor.c_str();
        Trim(&a[0]);
        Trim(&b[0]);
        if (CompareNoCase(a.c_str(), "MESSAGE") == 0 && CompareNoCase(b.c_str(), "PARTIAL") == 0)
            return ParkPiece(in, restart);
    }
    if (!in.recipients) throw std::bad_alloc();
    ParseUsers(head, in.recipients.get(), &in.sender, true, false);
    {
        PtrList* receipts = RecipientListCreate();
        if (!receipts) throw std::bad_alloc();
        in.receipts.reset(receipts);
        ReadAddressHeader("Return-Receipt-To", head, receipts, true, kRecipientReturnReceipt, nullptr, false, false);
        if (PtrListCount(receipts) == 0) in.receipts.reset();
        else DebugTrace(kTraceSteps, "    *return-receipt-to keyword found\n");
    }
    if (!in.sender) {
        in.sender = std::make_unique<RecipientEntry>();
        if (envelopeSender) {
            *in.sender = *envelopeSender;
        } else {
            in.sender->LocalPart = "?";
            in.sender->Domain = "?";
            in.sender->FullText = "?@?";
        }
    }
    DebugTrace(kTraceSteps, "    *P2: ParseUsers: %d recipients (reply-to-recipients) found\n",
               PtrListCount(in.recipients.get()));
    DebugTrace(kTraceSteps, "    *Sender: %s\n", AddressOf(*in.sender).c_str());
    bool podleAdr = CompareNoCase(field1.c_str(), kPodleAdr) == 0;
    if (field1.empty() || podleAdr) return DeliverByAddress(in, envelope, podleAdr);
    return DeliverToMailbox(in, field1, field2);
}

}  // namespace

struct DeliveredPairs::Pair {
    std::unique_ptr<PairJournal> journal;
    std::string xPath, dPath;
};

DeliveredPairs::DeliveredPairs() = default;
DeliveredPairs::~DeliveredPairs() { Flush(); }

bool DeliveredPairs::failed() const { return failed_; }
plat::FlushSet& DeliveredPairs::files() { return files_; }
ZasRecordBatch& DeliveredPairs::records() { return records_; }

void DeliveredPairs::Owns(const std::string& base, PairJournal* journal) {
    if (!timing_) {
        timing_ = true;
        started_ = plat::TickCount();
    }
    owners_[base] = journal;
}

void DeliveredPairs::Forget(PairJournal* journal) {
    for (auto at = owners_.begin(); at != owners_.end();) {
        if (at->second != journal) {
            ++at;
            continue;
        }
        records_.Forget(at->first);
        at = owners_.erase(at);
    }
}

bool DeliveredPairs::Due() const {
    return pairs_.size() >= kDeliveredPairsBatch ||
           (timing_ && plat::TickCount() - started_ >= kDeliveredPairsWaitMs);
}

void DeliveredPairs::Add(std::unique_ptr<PairJournal> journal, const std::string& xPath, const std::string& dPath) {
    pairs_.push_back(std::make_unique<Pair>(Pair{std::move(journal), xPath, dPath}));
    if (!timing_) {
        timing_ = true;
        started_ = plat::TickCount();
    }
    if (Due()) Flush();
}

bool DeliveredPairs::Flush(PairJournal* current) {
    timing_ = false;
    if (pairs_.empty() && records_.empty()) {
        owners_.clear();
        return true;
    }
    // The copies' files, their records' drafts and the journal lines that
    // name them, in one flush.
    for (auto& pair : pairs_) files_.AddHandle(pair->journal->fd());
    if (current) files_.AddHandle(current->fd());
    bool flushed = files_.Flush() == 0;
    std::set<PairJournal*> kept;  // pairs with a copy that could not be made visible
    if (flushed) {
        std::vector<std::string> bases = records_.bases();
        for (const ZasRecordBatch::Failure& failure : records_.Publish()) {
            LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), (failure.base + ".zas").c_str());
            auto owner = owners_.find(failure.base);
            if (owner == owners_.end()) continue;
            if (failure.nameTaken) owner->second->AbandonCompleted(failure.base);
            kept.insert(owner->second);
        }
        // The records' names, before any pair leaves the queue.
        for (const std::string& base : bases) files_.AddFolderOf(base);
        if (files_.Flush() != 0) flushed = false;
    } else {
        records_.Clear();
    }
    owners_.clear();
    for (auto& pair : pairs_) {
        if (!flushed || kept.count(pair->journal.get())) {
            // Not known to be on stable storage (or a copy is missing): the
            // pair stays, and a later walk finds by its journal what is
            // complete, removes the rest and writes it anew.
            pair->journal->Close();
            continue;
        }
        pair->journal->Finished();
        RemovePair(*pair->journal, pair->xPath.c_str(), pair->dPath.c_str());
    }
    if (!flushed) {
        LogText(CZ("Doručené zásilky nelze zapsat na disk (%s); zůstávají ve frontě.\n"),
                std::strerror(errno ? errno : EIO));
        failed_ = true;
    }
    pairs_.clear();
    return flushed;
}

int ProcessIncomingMessage(int xFile, const char* xPath, const char* dPath, PtrList* envelopeRecipients,
                           const RecipientEntry* envelopeSender, const std::string& field1,
                           const std::string& field2, bool* restart, DeliveredPairs* batch,
                           const std::string* xText) {
    DebugTrace(kTraceSteps, "    *ProcessIncomingMessage vstup\n");
    if (restart) *restart = false;
    Intake in(xFile, xPath, dPath, batch, xText);
    int result = Process(in, envelopeRecipients, envelopeSender, field1, field2, restart);
    DebugTrace(kTraceSteps, CZ("    *ProcessIncomingMessage výstup\n"));
    return result;
}

bool RemoveFinishedPair(int xFile, const char* xPath, const char* dPath, const std::string* xText) {
    PairJournal journal(xFile, xPath, xText);
    if (!journal.finished()) {
        journal.Release();
        return false;
    }
    RemovePair(journal, xPath, dPath);
    return true;
}

int PostponePair(int xFile, const char* xPath, const char* dPath, const char* reason) {
    PairJournal journal(xFile, xPath);
    return Postpone(journal, xPath, dPath, reason, kIntakeWriteFailed);
}

}  // namespace rz
