// address_mapping.cpp - the address-mapping table of kelt.amp and its two
// directions.
//
// See address_mapping.h.  The table is reloaded when the file's
// modification time or size changes (or the file disappears): the new table
// is read outside the guard, the pointer is switched under the write side
// of the module guard and the old table is destroyed after that.  Readers
// hold the read side while they walk the table.
#include "post/address_mapping.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/guard.h"
#include "common/text.h"
#include "platform/files.h"
#include "post/internet_config_state.h"
#include "post/recipients.h"

namespace rz {

namespace {

// The table in use; null when there is none (no file, or an empty one).
AddressMappings* currentTable = nullptr;
// The version of kelt.amp the table was read from; 0 before the first use.
std::atomic<time_t> rememberedTime{0};
std::atomic<uint64_t> rememberedSize{0};

// The read side of the module guard for one walk of the table.
class MappingReadSide {
public:
    MappingReadSide() : guard_(ModuleGuard()) {
        if (guard_ != nullptr) SWMRGWaitToRead(guard_, plat::kInfinite);
    }
    ~MappingReadSide() {
        if (guard_ != nullptr) SWMRGDoneReading(guard_);
    }
    MappingReadSide(const MappingReadSide&) = delete;
    MappingReadSide& operator=(const MappingReadSide&) = delete;

private:
    SWMRG* guard_;
};

// Puts table in place under the write side; returns the table it replaced.
AddressMappings* SwitchTable(AddressMappings* table) {
    SWMRG* guard = ModuleGuard();
    if (guard != nullptr) SWMRGWaitToWrite(guard, plat::kInfinite);
    AddressMappings* old = currentTable;
    currentTable = table;
    if (guard != nullptr) SWMRGDoneWriting(guard);
    return old;
}

std::string MappingsPath() { return std::string(RootFolder()) + kAddressMappingsFile; }

// The lines of kelt.amp, a character at a time.
class MappingParser {
public:
    explicit MappingParser(AddressMappings* table) : table_(table) {}
    void Feed(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) Step(text[i]);
    }
    void Finish() { EndLine(); }

private:
    void Step(char c) {
        if (c == '\n' || c == '\r') {
            EndLine();
            return;
        }
        if (comment_) return;
        if (c == ';') {
            EndAddress();
            comment_ = true;
        } else if (c == ' ' || c == '\t') {
            EndAddress();
        } else if (address_.size() < kMappedAddressMax) {
            address_ += c;
        }
    }
    void EndAddress() {
        if (address_.empty()) return;
        if (!inGroup_) {
            table_->groups.emplace_back();
            inGroup_ = true;
            DebugTrace(kTraceConfig, "    *nova vnitrni adresa");
        }
        DebugTrace(kTraceConfig, "    *pridavam mapping %s", address_.c_str());
        table_->groups.back().addresses.push_back(address_);
        address_.clear();
    }
    void EndLine() {
        EndAddress();
        inGroup_ = false;
        comment_ = false;
    }

    AddressMappings* table_;
    std::string address_;
    bool inGroup_ = false;
    bool comment_ = false;
};

// A new table from kelt.amp; null when the file is missing, unreadable or
// defines no group.
AddressMappings* LoadTable() {
    std::string path = MappingsPath();
    TrackedFile file(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return nullptr;
    auto table = std::make_unique<AddressMappings>();
    MappingParser parser(table.get());
    char buffer[4096];
    int n;
    while ((n = plat::Read(file.get(), buffer, sizeof buffer)) > 0) parser.Feed(buffer, static_cast<size_t>(n));
    parser.Finish();
    if (n < 0 || table->groups.empty()) return nullptr;
    return table.release();
}

struct SplitAddress {
    std::string local, domain;
};

// At the first "@"; false when there is none.
bool SplitAt(const std::string& address, SplitAddress* out) {
    size_t at = address.find('@');
    if (at == std::string::npos) return false;
    out->local = address.substr(0, at);
    out->domain = address.substr(at + 1);
    return true;
}

bool SideMatches(const std::string& pattern, const std::string& value) {
    return (!pattern.empty() && pattern[0] == '*') || CompareNoCase(pattern.c_str(), value.c_str()) == 0;
}

bool Matches(const SplitAddress& pattern, const std::string& local, const std::string& domain) {
    return SideMatches(pattern.local, local) && SideMatches(pattern.domain, domain);
}

// The rewritten side: the target's unless it is a "*" side.
void Rewrite(const std::string& target, std::string* side) {
    if (target.empty() || target[0] != '*') *side = target;
}

}  // namespace

void ParseAddressMappings(const char* text, size_t length, AddressMappings* table) {
    MappingParser parser(table);
    parser.Feed(text, length);
    parser.Finish();
}

bool AddressMappingsChanged() {
    DebugTrace(kTraceConfig, "    *AddressMappingsChanged in\n");
    bool changed = false;
    if (RootFolder()[0] != 0) {
        plat::FileStatus status;
        std::string path = MappingsPath();
        if (plat::Status(path.c_str(), &status) == 0 && !status.isFolder) {
            if (status.modified != rememberedTime.load() || status.size != rememberedSize.load()) {
                rememberedTime = status.modified;
                rememberedSize = status.size;
                changed = true;
            }
        } else if (rememberedTime.load() != 0 && !FileExists(path.c_str())) {
            // The file was removed: its mappings no longer apply.
            rememberedTime = 0;
            rememberedSize = 0;
            changed = true;
        }
    }
    DebugTrace(kTraceConfig, "    *AddressMappingsChanged out %d\n", changed ? 1 : 0);
    return changed;
}

void RefreshAddressMappings() {
    // The change test, the load and the switch as one step: a thread that
    // finds the file unchanged must find the table it describes in place.
    static std::mutex reloading;
    std::lock_guard<std::mutex> hold(reloading);
    // Within a step of the queue walk the file is tested once.
    if (!ChangeTestDue(HeldFile::AddressMappings)) return;
    if (!AddressMappingsChanged()) {
        ChangeTestDone(HeldFile::AddressMappings);
        return;
    }
    AddressMappings* table = nullptr;
    try {
        table = LoadTable();
    } catch (const std::bad_alloc&) {
        // Keep the table in use; the next change test tries again.
        rememberedTime = 0;
        rememberedSize = 0;
        return;
    }
    ChangeTestDone(HeldFile::AddressMappings);
    DebugTrace(kTraceConfig, "    *AddressMappings znovu nacten (%lX).\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
    std::unique_ptr<AddressMappings> old(SwitchTable(table));
    DebugTrace(kTraceConfig, "    *AddressMappings prepnut.\n");
    old.reset();
    DebugTrace(kTraceConfig, "    *Puvodni AddressMappings uvolnen.\n");
}

void ReleaseAddressMappings() {
    std::unique_ptr<AddressMappings> old(SwitchTable(nullptr));
    rememberedTime = 0;
    rememberedSize = 0;
    ForgetChangeTest(HeldFile::AddressMappings);
}

int MapIncomingRecipient(RecipientEntry* entry) {
    RefreshAddressMappings();
    MappingReadSide reading;
    if (currentTable == nullptr || entry == nullptr) return kAddressNotMapped;
    try {
        for (const AddressMappingGroup& group : currentTable->groups) {
            for (size_t i = 1; i < group.addresses.size(); ++i) {
                SplitAddress external;
                if (!SplitAt(group.addresses[i], &external)) continue;
                if (!Matches(external, entry->LocalPart, entry->Domain)) continue;
                SplitAddress internal;
                if (!SplitAt(group.addresses[0], &internal)) return kAddressNotMapped;
                std::string before = entry->LocalPart + "@" + entry->Domain;
                Rewrite(internal.local, &entry->LocalPart);
                Rewrite(internal.domain, &entry->Domain);
                DebugTrace(kTraceAddress, "    *Adresat %s premapovan do %s", before.c_str(),
                           (entry->LocalPart + "@" + entry->Domain).c_str());
                return kAddressMapped;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return kAddressNotMapped;
}

int MapToExternalAddress(std::string* address) {
    RefreshAddressMappings();
    MappingReadSide reading;
    if (currentTable == nullptr || address == nullptr) return kAddressNotMapped;
    try {
        DebugTrace(kTraceConfig, "    *MapToExternalAddress: input='%s'", address->c_str());
        std::string basic = FirstAddress(address->c_str());
        DebugTrace(kTraceConfig, "    *MapToExternalAddress: basic address='%s'", basic.c_str());
        SplitAddress own;
        if (!SplitAt(basic, &own)) own.local = basic;
        DebugTrace(kTraceConfig, "    *MapToExternalAddress: local name='%s', domain name='%s'", own.local.c_str(),
                   own.domain.c_str());
        for (const AddressMappingGroup& group : currentTable->groups) {
            SplitAddress internal;
            if (!SplitAt(group.addresses[0], &internal)) continue;
            if (!Matches(internal, own.local, own.domain)) continue;
            SplitAddress external;
            if (group.addresses.size() < 2 || !SplitAt(group.addresses[1], &external)) return kAddressNotMapped;
            std::string local = own.local, domain = own.domain;
            Rewrite(external.local, &local);
            Rewrite(external.domain, &domain);
            DebugTrace(kTraceAddress, "    *Adresa %s premapovana do %s@%s", basic.c_str(), local.c_str(), domain.c_str());
            *address = local + "@" + domain;
            return kAddressMapped;
        }
    } catch (const std::bad_alloc&) {
    }
    return kAddressNotMapped;
}

int MapToExternalAddress(char* address, size_t capacity) {
    if (address == nullptr || capacity == 0) return kAddressNotMapped;
    std::string text;
    try {
        text = address;
    } catch (const std::bad_alloc&) {
        return kAddressNotMapped;
    }
    if (MapToExternalAddress(&text) != kAddressMapped) return kAddressNotMapped;
    std::snprintf(address, capacity, "%s", text.c_str());
    return kAddressMapped;
}

}  // namespace rz
