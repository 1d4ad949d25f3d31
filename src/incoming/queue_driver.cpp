// queue_driver.cpp - the walk over the incoming queue.
//
// See queue_driver.h.  The walk honours the queue-ready flag and lists the
// queue folder once for its first steps.  It first clears away D-files that
// no X-file names and that are older than an hour (what a retrieval cut
// short leaves behind; the message is still on the server, since DELE
// follows the X-file).  Once per load it joins what the split folders hold
// (and then lists the folder again, for the pairs that made).  Then every
// X-file ("*.x") that can be locked without waiting is handed with its
// D-file to the intake; a small X-file is read once, whole, for everything
// the walk and the intake take from it, and kelt.int is tested for a change
// once per pair.  A pair another process holds is skipped and taken by a
// later walk.  Delivered pairs are removed in batches, each after one flush
// of the file systems that hold their copies.  When nothing can be stored
// (a full disk, an I/O error), the walk ends there and leaves the rest of
// the queue as it is.  An intake that fails in a
// way nobody foresaw (an exception, memory exhausted) postpones its pair
// and the walk goes on with the next one.
#include "incoming/queue_driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "incoming/message_intake.h"
#include "incoming/split_message.h"
#include "platform/files.h"
#include "platform/find.h"
#include "post/internet_config_state.h"
#include "post/queue_files.h"
#include "store/store_file.h"

namespace rz {

namespace {

constexpr long kWholeFile = 0x7FFFFFFF;

// The split folders of the listing: each is checked for complete sets.
// true when there were any, as a set reunited there is a new pair of the
// queue that the listing taken before does not hold.
bool CheckSplitFolders(const std::vector<std::string>& suffixes) {
    DebugTrace(kTraceSteps, "%s", CZ("    *kontrola všech splitted zásilek...\n"));
    for (const std::string& suffix : suffixes) {
        bool ignored = false;
        ProcessSplitMessage(suffix.c_str(), &ignored);
    }
    return !suffixes.empty();
}

// The whole of a locked X-file into *text when it is at most
// kCommandFileInMemoryMax bytes; false when it is larger or cannot be read
// (or memory ran out), then each step reads it from the handle.
bool ReadSmallCommandFile(int x, std::string* text) {
    try {
        if (ReadCommandFileText(x, kCommandFileInMemoryMax, text) == kCommandTextWhole) return true;
    } catch (const std::bad_alloc&) {
    }
    text->clear();
    text->shrink_to_fit();
    return false;
}

// The X-file of the pair being processed, open for reading and writing and
// locked whole; unlocked and closed on every way out unless it was handed
// on to the intake, which closes what it is given.
class LockedCommandFile {
public:
    explicit LockedCommandFile(const std::string& path) : file_(path.c_str(), plat::kRdWr | plat::kBinary) {
        locked_ = file_.valid() && LockRegion(file_.get(), 0, kWholeFile);
        if (!locked_) file_.Close();
    }
    ~LockedCommandFile() { Close(); }
    LockedCommandFile(const LockedCommandFile&) = delete;
    LockedCommandFile& operator=(const LockedCommandFile&) = delete;
    bool locked() const { return locked_; }
    int get() const { return file_.get(); }
    void Close() {
        if (locked_) UnlockRegion(file_.get(), 0, kWholeFile);
        locked_ = false;
        file_.Close();
    }
    // The handle, now the receiver's to unlock and close.
    int HandOn() {
        locked_ = false;
        return file_.Release();
    }

private:
    TrackedFile file_;
    bool locked_ = false;
};

// The X-file's data-file name into dName ("" when it names none), from
// xText when the file was read whole, else from the handle.
void ReadDataFileName(int x, const std::string* xText, const std::string& xPath, char (&dName)[260]) {
    if (xText) GetDataFileNameFromText(*xText, dName, xPath.c_str());
    else GetDataFileName(x, dName, xPath.c_str());  // reads from the start
}

// A pair that cannot be delivered as it is: its X-file is renamed to
// "<name>xx" (after its lock and handle are let go) and stays for the
// administrator.
int SetPairAside(LockedCommandFile* x, const std::string& xName, const std::string& xPath) {
    x->Close();
    std::string renamed = xPath + "xx";
    plat::Rename(xPath.c_str(), renamed.c_str());
    LogText(CZ("Soubor '%s' přejmenován na '%sxx'\n"), xName.c_str(), xName.c_str());
    return 0;
}

// Hands the pair to the intake, which closes the X-file.  An intake that
// fails in a way nobody foresaw postpones the pair through a new handle,
// as its owners have closed what they held (the X-file handle among it).
int DeliverPair(LockedCommandFile* x, const std::string& xPath, const std::string& dPath, PtrList* recipients,
                const RecipientEntry* sender, const std::string& field1, const std::string& field2, bool* restart,
                DeliveredPairs* delivered, const std::string* xText, bool* notStored) {
    try {
        int result = ProcessIncomingMessage(x->HandOn(), xPath.c_str(), dPath.c_str(), recipients, sender, field1,
                                            field2, restart, delivered, xText);
        if (result == kIntakeNotStored) *notStored = true;
        return result >= 0 ? 1 : 0;
    } catch (const std::exception&) {
        LockedCommandFile again(xPath);
        if (again.locked() &&
            PostponePair(again.HandOn(), xPath.c_str(), dPath.c_str(),
                         CZ("Zásilka nemohla být doručena: nedostatek paměti nebo neočekávaná chyba.")) ==
                kIntakeNotStored)
            *notStored = true;
        return 0;
    }
}

// One X-file: 1 when it was handed to the intake with a result of 0 or
// more; *restart when the intake reunited a split message; *notStored when
// nothing could be stored for it (the pair stays queued).
int ProcessPair(const std::string& xName, bool* restart, DeliveredPairs* delivered, bool* notStored) {
    std::string xPath = std::string(InternetQueueFolder()) + xName;
    // A storage fault from here on (also one met while the configuration
    // is read for the pair) keeps the pair queued rather than deciding on
    // what could not be read.
    plat::ClearStorageFault();
    // The Internet configuration is tested for a change once for the pair.
    ConfigCheckStep step;
    LockedCommandFile x(xPath);
    if (!x.locked()) return 0;
    // The X-file is read once, whole, for the steps below (data-file name,
    // journal, addressing); only one too large for memory is read by each.
    std::string text;
    bool inMemory = ReadSmallCommandFile(x.get(), &text);
    // Empty: still being written, or emptied by whoever held it before us.
    if (inMemory ? text.empty() : plat::Length(x.get()) <= 0) return 0;
    const std::string* xText = inMemory ? &text : nullptr;
    char dName[260] = "";
    ReadDataFileName(x.get(), xText, xPath, dName);
    if (!*dName) return 0;
    std::string dPath = std::string(InternetQueueFolder()) + dName;
    // Delivered already by a walk that died while removing the pair.
    if (RemoveFinishedPair(x.get(), xPath.c_str(), dPath.c_str(), xText)) {
        x.HandOn();
        return 0;
    }
    LogText(CZ("%s%s'/'%s'\n"), CZ("Zpracovávám zásilku '"), xName.c_str(), dName);
    PtrListPtr recipients;
    RecipientEntryPtr sender;
    std::string field1, field2;
    int addressing = xText ? ReadCommandText(text, &recipients, &sender, &field1, &field2)
                           : ReadCommandFile(x.get(), &recipients, &sender, &field1, &field2);
    if (addressing == kCommandFileNoTarget) {
        LogText(CZ("Příkazový soubor '%s' neobsahuje informaci o adresátech!\n"), xName.c_str());
        return SetPairAside(&x, xName, xPath);
    }
    plat::FileStatus status;
    int looked = plat::Status(dPath.c_str(), &status);
    if (looked != 0 && plat::IsStorageFault(errno)) {
        // Not known to be missing: looked at again by a later walk.
        *notStored = true;
        x.Close();  // before the addressing read goes, as the trace always showed
        return 0;
    }
    if (looked != 0 || status.isFolder) {
        LogText(CZ("K příkaz. souboru '%s' nebyl nalezen odpov. datový soubor '%s'.\n"), xName.c_str(), dName);
        return SetPairAside(&x, xName, xPath);
    }
    return DeliverPair(&x, xPath, dPath, recipients.get(), sender.get(), field1, field2, restart, delivered, xText,
                       notStored);
}

}  // namespace

int ProcessInternetIN() {
    if (!InternetQueueReady()) return kQueueWalkDone;
    DebugTrace(kTraceSteps, "    *ProcessInternetIN vstup in %s\n", InternetQueueFolder());
    // One listing of the folder serves the removal of stale D-files, the
    // split check and the first round of the walk: the folder is also a
    // mailbox, and listing its many files is most of an idle walk's work.
    // The intake adds and removes files meanwhile; what each step does
    // with a listed name is checked against the file itself.
    QueueListing listing;
    bool listed;
    {
        ConfigCheckStep step;
        listed = ListIncomingQueue(InternetQueueFolder(), &listing);
        RemoveStaleDataFiles(InternetQueueFolder(), listing);
        CallContext* call = CurrentCall();
        if (call != nullptr && call->splitCheckPending) {
            call->splitCheckPending = false;
            // A reunited message is a pair the listing does not hold.
            if (CheckSplitFolders(listing.splitSuffixes)) listed = false;
        }
    }
    int counter = 0;
    bool restart = true, notStored = false;
    // Delivered pairs are removed in batches, after one flush of the copies.
    DeliveredPairs delivered;
    while (restart && !InterruptionFlag && !notStored) {
        restart = false;
        if (!delivered.Flush()) {
            notStored = true;
            break;
        }
        // The listing is taken whole first: the intake removes and adds
        // files of this folder while the walk goes on.  After a split
        // message was reunited, the folder is listed again.
        if (!listed) ListIncomingQueue(InternetQueueFolder(), &listing);
        listed = false;
        QueueNames names = std::move(listing.commandFiles);
        listing = QueueListing{};
        for (const char* name : names) {
            counter += ProcessPair(name, &restart, &delivered, &notStored);
            if (delivered.failed()) notStored = true;
            if (restart || InterruptionFlag || notStored) break;
        }
    }
    if (!delivered.Flush()) notStored = true;
    if (static_cast<int16_t>(counter) != 0)
        LogText("%s%d%s\n", CZ("Zpracováno celkem "), static_cast<int16_t>(counter), " RFC-822 zásilek");
    if (!notStored) return kQueueWalkDone;
    // The rest waits for a later walk: nothing of it is set aside or lost.
    LogText("%s", CZ("Zpracování fronty ukončeno: zásilky nyní nelze uložit, zbývající zůstávají ve frontě.\n"));
    return kQueueWalkNotStored;
}

}  // namespace rz
