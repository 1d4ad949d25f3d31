// zas_publish.cpp - see zas_publish.h.
#include "store/zas_publish.h"

#include <cerrno>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"

namespace rz {

namespace {

thread_local ZasRecordBatch* deferring = nullptr;

std::string RecordPath(const std::string& base) { return base + ".zas"; }

// Anything (file or folder, in any case) of that name.
bool NameExists(const std::string& path) {
    plat::FileStatus status;
    return plat::Status(path.c_str(), &status) == 0;
}

// The draft name goes; a removal that fails is tried once more, as a name
// left behind is a leftover file (harmless, but a leftover all the same).
void RemoveDraftName(const std::string& base) {
    std::string draft = ZasDraftPath(base);
    if (plat::Remove(draft.c_str()) == 0 || errno == ENOENT) return;
    plat::Remove(draft.c_str());
}

// Results of SearchOtherFiles.
constexpr int kBaseFree = 0;
constexpr int kBaseTaken = 1;
constexpr int kBaseUnknown = 2;   // the folder could not be searched

// Creates base's draft exclusively into *draft; refuses a base whose
// ".zas" exists (before or just after the draft was made).  kReserveDone,
// kReserveTaken or kReserveFailed.
int CreateDraft(const std::string& base, const KeySet& keys, StoreFile* draft) {
    draft->Close();
    if (NameExists(RecordPath(base))) return kReserveTaken;
    std::string path = ZasDraftPath(base);
    *draft = StoreFile(StoreCipher{keys, kModeStream}, path.c_str(), plat::kRdWr | plat::kCreat | plat::kExcl | plat::kBinary);
    if (!draft->ok()) return NameExists(path) ? kReserveTaken : kReserveFailed;
    // A program that creates records without a draft may have taken the
    // base meanwhile.
    if (NameExists(RecordPath(base))) {
        DropZasReservation(draft, base);
        return kReserveTaken;
    }
    return kReserveDone;
}

// Whether the folder holds a file of a queue or notification pair of this
// base (the incoming queue folder is also a mailbox, and identifiers repeat
// when the counter starts anew): such a file must never be taken for the
// copy's, nor removed with a copy that fails.  The endings are looked at
// one by one (a look costs the same however full the folder is); a folder
// of such a name is no pair's file.
int SearchOtherFiles(const std::string& base) {
    static const char* const kPairEndings[] = {".d", ".x", ".xxx", ".xn", ".dat", ".xq"};
    for (const char* ending : kPairEndings) {
        plat::FileStatus status;
        std::string path = base + ending;
        if (plat::Status(path.c_str(), &status) == 0) {
            if (!status.isFolder) return kBaseTaken;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return kBaseUnknown;
        }
    }
    return kBaseFree;
}

}  // namespace

std::string ZasDraftPath(const std::string& base) { return base + "." + kZasDraftExtension; }

int ReserveZasBase(const std::string& base, const KeySet& keys, StoreFile* draft) {
    int created = CreateDraft(base, keys, draft);
    if (created != kReserveDone) return created;
    int search = SearchOtherFiles(base);
    if (search == kBaseFree) return kReserveDone;
    DropZasReservation(draft, base);
    return search == kBaseTaken ? kReserveTaken : kReserveFailed;
}

int PublishZasRecord(StoreFile* draft, const std::string& base, const ZasRecord& record, uint32_t fileTime) {
    bool written = draft->ok() && SeekStoreFile(draft->get(), 0) == 0 &&
                   WriteStoreFileKeep(draft->get(), record.bytes, kZasRecordSize) == static_cast<int>(kZasRecordSize);
    if (draft->Close() != 0) written = false;
    std::string path = ZasDraftPath(base);
    if (!written) {
        RemoveDraftName(base);
        return kPublishWriteFailed;
    }
    // The time is the file's, shared by both of its names.
    if (fileTime != 0) SetFileTimes(path.c_str(), fileTime);
    if (deferring != nullptr) {
        deferring->pending_.push_back({base, {}});
        deferring->bases_.push_back(base);
        return kPublishDone;
    }
    if (plat::LinkNew(path.c_str(), RecordPath(base).c_str()) != 0) {
        bool taken = errno == EEXIST;
        RemoveDraftName(base);
        return taken ? kPublishNameTaken : kPublishWriteFailed;
    }
    RemoveDraftName(base);
    return kPublishDone;
}

std::vector<ZasRecordBatch::Failure> ZasRecordBatch::Publish() {
    std::vector<Pending> pending = std::move(pending_);
    pending_.clear();
    bases_.clear();
    std::vector<Failure> failures;
    for (Pending& record : pending) {
        if (plat::LinkNew(ZasDraftPath(record.base).c_str(), RecordPath(record.base).c_str()) != 0) {
            failures.push_back({record.base, errno == EEXIST});
            continue;
        }
        RemoveDraftName(record.base);
        for (auto& action : record.visible) action();
    }
    return failures;
}

void ZasRecordBatch::Forget(const std::string& base) {
    for (size_t i = 0; i < pending_.size(); ++i)
        if (pending_[i].base == base) {
            pending_.erase(pending_.begin() + static_cast<long>(i));
            bases_.erase(bases_.begin() + static_cast<long>(i));
            return;
        }
}

void ZasRecordBatch::Clear() {
    pending_.clear();
    bases_.clear();
}

DeferringZasRecords::DeferringZasRecords(ZasRecordBatch* batch) : outer_(deferring) { deferring = batch; }
DeferringZasRecords::~DeferringZasRecords() { deferring = outer_; }

void WhenZasVisible(const std::string& base, std::function<void()> action) {
    if (deferring != nullptr)
        for (auto& record : deferring->pending_)
            if (record.base == base) {
                record.visible.push_back(std::move(action));
                return;
            }
    action();
}

void DropZasReservation(StoreFile* draft, const std::string& base) {
    draft->Close();
    RemoveDraftName(base);
}

int WriteNewZasFile(const std::string& base, const KeySet& keys, const ZasRecord& record) {
    RemoveZasDraft(base);
    StoreFile draft;
    switch (CreateDraft(base, keys, &draft)) {
        case kReserveDone: return PublishZasRecord(&draft, base, record, 0);
        case kReserveTaken: return NameExists(RecordPath(base)) ? kPublishNameTaken : kPublishWriteFailed;
        default: return kPublishWriteFailed;
    }
}

void RemoveZasDraft(const std::string& base) { plat::Remove(ZasDraftPath(base).c_str()); }

}  // namespace rz
