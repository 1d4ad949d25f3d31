// message_files.cpp - see message_files.h.
#include "store/message_files.h"

#include <cerrno>
#include <cstring>

#include "common/diag.h"
#include "common/text.h"
#include "store/adr_file.h"
#include "store/zas_publish.h"

namespace rz {

namespace {

// Owns the store files of one message for as long as a writer or reader works on them, all found
// through one base name and one cipher. A writer creates files through Create, CreateAddressFiles,
// WriteStructure or WriteRecord, which enter their paths in made_; Keep or a successful Publish
// stops the destructor from removing them. A reader calls ReadRecord before opening anything else,
// because the mode found there is stored in cipher_ and used by every later open. Lists are walked
// entry by entry, with a companion file read in step. kPiece bounds the buffer or the request of
// the whole-file loops.
constexpr unsigned kPiece = 32768;   // bytes per store read or write of a whole file

// The first byte is the length, so the bytes 3, 'a', 'b', 'c' give "abc". The length is not
// checked against the buffer: the caller must pass one that holds the length byte and as many
// bytes as it claims, at most 256 in all.
std::string PascalString(const uint8_t* pascal) {
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Every file base + ".*" but the header record: until the record has its
// name no ".zas" of the base is the message's (one there is another
// message's that took the name meanwhile).
void RemoveByBase(const std::string& base) {
    // The search returns bare names, so the folder part is split off to be put back before each
    // removal. Base "box/0000001A" gives folder "box/" and record "0000001A.zas"; a base without a
    // slash gives an empty folder.
    size_t slash = base.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    std::string record = base.substr(folder.size()) + ".zas";
    FindRecord found;
    if (TrackedFindFirst((base + ".*").c_str(), &found) != 0) return;
    do {
        // Compared without regard to case, so a record listed as ".ZAS" is spared as well.
        if (CompareNoCase(found.name, record.c_str()) == 0) continue;
        std::string path = folder + found.name;
        int r = plat::Remove(path.c_str());
        // errno is saved at once, before another call can change it.
        int error = errno;
        DebugTrace(kTraceFiles, "Mazu using mask %s %d %d\n", path.c_str(), r, error);
    } while (TrackedFindNext(&found) == 0);
}

// Tells ReadPieces whether a read that ends before the logical length counts as a failure.
bool IsDesMode(uint8_t mode) { return mode == kModeDes || mode == kModeDoubleDes; }

}  // namespace

// Each list record takes one long name from the companion, so both files advance together.
// longName is cleared first and stays empty when there is no companion or its read fails.
int AttachmentListReader::Next(SouRecord* record, std::string* longName) {
    longName->clear();
    if (ReadSouRecord(sou_.get(), record) != kSouDone) return kSouEnd;
    if (so3_.ok()) {
        uint8_t text[257] = {0};
        // After a failed read the companion's position no longer matches the list, and later names
        // would go to the wrong records. Closing it makes every following record come without a
        // long name, while the list itself reads on.
        if (ReadPascalFromStore(so3_.get(), text) == kSouDone) *longName = PascalString(text);
        else so3_.Close();
    }
    return kSouDone;
}

MessageFiles::MessageFiles(std::string base, const StoreCipher& cipher)
    : base_(std::move(base)), cipher_(cipher) {}

// An object used only for reading has neither a reservation nor an entry in made_, so its
// destruction removes nothing even though Keep was not called.
MessageFiles::~MessageFiles() {
    if (!kept_) RemoveMade();
}

// reserved_ is set for kReserveDone alone. If it were set after kReserveTaken, RemoveMade would
// delete the files of the message that holds the name.
int MessageFiles::Reserve() {
    int reserved = ReserveZasBase(base_, cipher_.keys, &draft_);
    reserved_ = reserved == kReserveDone;
    return reserved;
}

// With reserved_ cleared, the destructor no longer removes by mask, but paths already in made_ are
// still removed unless Keep is called.
void MessageFiles::DropReservation() {
    if (reserved_) DropZasReservation(&draft_, base_);
    reserved_ = false;
}

// On failure the reservation stays in force, so the destructor still cleans up unless the caller
// succeeds later or drops it.
int MessageFiles::Publish(const ZasRecord& record, uint32_t fileTime) {
    int published = PublishZasRecord(&draft_, base_, record, fileTime);
    if (published == kPublishDone) Keep();
    return published;
}

int MessageFiles::WriteRecord(const ZasRecord& record) {
    std::string path = Path("zas");
    // Entered before the open, so a record left half written by a failure below is removed with
    // the other files.
    Own(path);
    // The record is written in kModeStream whatever cipher_.mode is, because the mode of the other
    // files is stored inside it and a reader doesn't know that mode yet.
    StoreFile f(StoreCipher{cipher_.keys, kModeStream}, path.c_str(),
                plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    if (!f.ok()) return kRecordWriteFailed;
    if (WriteStoreFileKeep(f.get(), record.bytes, kZasRecordSize) != static_cast<int>(kZasRecordSize))
        return kRecordWriteFailed;
    return f.Close() == 0 ? kRecordWritten : kRecordWriteFailed;
}

int MessageFiles::ReadRecord(ZasRecord* record) {
    std::string path = Path("zas");
    if (!FileExists(path.c_str())) return kRecordMissing;
    StoreFile f(StoreCipher{cipher_.keys, kModeStream}, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return kRecordDamaged;
    if (ReadStoreFile(f.get(), record->bytes, kZasRecordSize) != static_cast<int>(kZasRecordSize))
        return kRecordDamaged;
    // Changes the mode for every later open of this object; files opened before this line used the
    // mode given to the constructor. A missing or damaged record leaves the mode as it was.
    cipher_.mode = record->bytes[zas::CipherMode.offset];
    return kRecordRead;
}

// The path is entered only once the file is open, so a failed create doesn't mark a file for
// removal that this object never opened.
StoreFile MessageFiles::CreateAt(const std::string& path, int flags) {
    StoreFile file(cipher_, path.c_str(), flags);
    if (file.ok()) Own(path);
    return file;
}

int MessageFiles::CreateAddressFiles(StoreFile* adr, StoreFile* ad3) {
    std::string path = Path("adr");
    int adrHandle = -1, ad3Handle = -1;
    int created = CreateAdrFiles(path.c_str(), cipher_, &adrHandle, &ad3Handle);
    // On failure neither path is entered in made_ and both output arguments stay untouched. On
    // success the raw handles pass to the two StoreFile objects, which the caller must close
    // before RemoveMade runs.
    if (created != kAdrCreated) return created;
    *adr = StoreFile(adrHandle);
    *ad3 = StoreFile(ad3Handle);
    Own(path);
    Own(Path("ad3"));
    return kAdrCreated;
}

int MessageFiles::WriteStructure(const MimePartNode* tree) {
    if (!tree) return kStructureEmpty;
    uint8_t* image = nullptr;
    uint32_t length = 0;
    int built = WriteStructureFile(tree, &image, &length);
    TrackedMemory imageOwner;
    // The image gets its owner before the result is looked at, so each return below releases it.
    imageOwner.Reset(image);
    if (built == 1) return kStructureEmpty;
    if (built != 0) return kStructureNoMemory;
    StoreFile out = Create("mst");
    bool ok = out.ok();
    // An image of 70000 bytes goes out as 32768, 32768 and 4464 bytes. A piece written short
    // clears ok, which ends the loop.
    for (uint32_t done = 0; ok && done < length;) {
        unsigned n = length - done < kPiece ? length - done : kPiece;
        ok = WriteStoreFileKeep(out.get(), image + done, n) == static_cast<int>(n);
        done += n;
    }
    // The close is checked too, since data can fail to reach the file only then. A failed file
    // stays in made_ for the cleanup.
    if (out.ok() && out.Close() != 0) ok = false;
    return ok ? kStructureWritten : kStructureWriteFailed;
}

// Doesn't look at kept_, so a direct call removes files even after Keep. The draft is closed
// first; the mask pass then catches files of a reserved base that were never entered in made_.
void MessageFiles::RemoveMade() {
    draft_.Close();
    for (const std::string& path : made_) plat::Remove(path.c_str());
    made_.clear();
    if (reserved_) RemoveByBase(base_);
    reserved_ = false;
}

bool MessageFiles::Exists(const std::string& extension) const { return FileExists(Path(extension).c_str()); }

StoreFile MessageFiles::OpenAt(const std::string& path) const {
    return StoreFile(cipher_, path.c_str(), plat::kRdOnly | plat::kBinary);
}

long MessageFiles::Length(const std::string& extension) const {
    return StoreFileLengthByName(Path(extension).c_str(), cipher_);
}

// Pieces are handed over as they are read, so take may already have had part of the file when the
// result is false. The caller must then discard what it gathered.
bool MessageFiles::ReadPieces(const std::string& extension,
                              const std::function<bool(const char*, size_t)>& take) const {
    StoreFile f = Open(extension);
    if (!f.ok()) return false;
    long length = StoreFileLength(f.get());
    TrackedMemory buffer(kPiece);
    if (!buffer.valid()) return false;
    long done = 0;
    while (true) {
        int n = ReadStoreFile(f.get(), buffer.get(), kPiece);
        if (n < 0) return false;
        if (n == 0) break;
        if (!take(buffer.get<char>(), static_cast<size_t>(n))) return false;
        done += n;
    }
    // In the DES modes the logical length is known: a read that stops short
    // of it is a damaged file.  The stream modes read to the physical end.
    return !(IsDesMode(cipher_.mode) && done < length);
}

// When this returns false, bytes holds whatever was read up to the failure.
bool MessageFiles::ReadAll(const std::string& extension, std::string* bytes) const {
    bytes->clear();
    return ReadPieces(extension, [bytes](const char* p, size_t n) {
        bytes->append(p, n);
        return true;
    });
}

// Entries are appended and the limit counts what the vector already holds, so it should come in
// empty. Entries read before a failure stay in it.
int MessageFiles::ReadAddresses(std::vector<MessageAddress>* addresses, size_t limit) const {
    std::string path = Path("adr");
    if (!FileExists(path.c_str())) return kAddressListMissing;
    int handle = -1, format = kAdrOldFormat;
    if (OpenAdrForReading(path.c_str(), cipher_, &handle, &format) != kAdrOpened) return kAddressListUnreadable;
    StoreFile adr(handle);
    StoreFile ad3;
    if (Exists("ad3")) ad3 = Open("ad3");
    if (ad3.ok()) {
        uint8_t signature[3];
        // A companion without the "AD3" signature is read from its first byte, so the three bytes
        // just taken are given back by seeking to the start.
        if (ReadStoreFile(ad3.get(), signature, 3) != 3 || std::memcmp(signature, "AD3", 3) != 0)
            SeekStoreFile(ad3.get(), 0);
    }
    // The largest body any entry type reads.
    TrackedMemory body(sizeof(StructuredAddress));
    if (!body.valid()) return kAddressListNoMemory;
    AdrEntryHeader header;
    while (ReadAdrEntryHeader(adr.get(), format, &header) == kAdrEntryDone) {
        // Checked after the next header is read, so a file with exactly limit entries still ends
        // as kAddressListRead; only one more entry gives kAddressListTooLong.
        if (addresses->size() >= limit) return kAddressListTooLong;
        MessageAddress a;
        a.type = header.type;
        a.flags = header.flags;
        if (header.type > 3) {
            if (SkipAdrEntryBody(adr.get(), header.length) != 0) break;
        } else {
            // The buffer is shared by all entries; clearing it keeps bytes of a longer earlier
            // body out of a shorter one.
            std::memset(body.get(), 0, sizeof(StructuredAddress));
            if (ReadAdrEntryBody(adr.get(), format, header, body.get()) != kAdrEntryDone) return kAddressListCut;
            if (format == kAdrNewFormat && (header.type == 2 || header.type == 3))
                a.address = PascalString(body.get<uint8_t>());
        }
        // One companion text is taken for every entry, even one whose body was skipped, or the
        // texts would shift against the entries.
        if (ad3.ok()) {
            uint8_t text[256];
            if (ReadPascalFromStore(ad3.get(), text) == kSouDone) a.fullText = PascalString(text);
        }
        addresses->push_back(std::move(a));
    }
    return kAddressListRead;
}

bool InternetAddressReader::Next(std::string* text, uint16_t* flags) {
    constexpr uint16_t kInternetAddress = 3;
    constexpr unsigned kBody = 256;
    for (;;) {
        AdrEntryHeader header;
        if (ReadAdrEntryHeader(adr_.get(), format_, &header) != kAdrEntryDone) return false;
        // Old entries have a fixed size and are read into a scratch buffer to step over them, so
        // an old-format file yields no address and ends in false.
        if (format_ == kAdrOldFormat) {
            uint8_t skip[kAdrOldEntrySize];
            if (ReadAdrEntryBody(adr_.get(), format_, header, skip) != kAdrEntryDone) return false;
            continue;
        }
        if (header.type != kInternetAddress) {
            if (SkipAdrEntryBody(adr_.get(), header.length) != 0) return false;
            continue;
        }
        uint8_t body[kBody] = {0};
        unsigned take = header.length < kBody ? header.length : kBody;
        if (take && ReadStoreFile(adr_.get(), body, take) != static_cast<int>(take)) return false;
        // The rest of a long body is skipped so that the next header is read from its own start.
        if (header.length > take && SkipAdrEntryBody(adr_.get(), header.length - take) != 0) return false;
        // The length byte may claim more than the body holds.
        size_t n = body[0] < take ? body[0] : (take ? take - 1 : 0);
        text->assign(reinterpret_cast<const char*>(body + 1), n);
        *flags = header.flags;
        return true;
    }
}

InternetAddressReader MessageFiles::OpenInternetAddresses() const {
    InternetAddressReader reader;
    int handle = -1;
    // The handle gets an owner only when the open succeeds; otherwise the reader is returned not
    // ok.
    if (OpenAdrForReading(Path("adr").c_str(), cipher_, &handle, &reader.format_) == kAdrOpened)
        reader.adr_ = StoreFile(handle);
    return reader;
}

AttachmentListReader MessageFiles::OpenAttachmentList() const {
    AttachmentListReader reader;
    reader.sou_ = Open("sou");
    if (reader.sou_.ok()) reader.so3_ = Open("so3");
    return reader;
}

// The vector must come in empty: its size is used both as the attachment's number, from which the
// code is made, and as the count held against limit.
int MessageFiles::ReadAttachments(bool base52, std::vector<MessageAttachment>* attachments, size_t limit) const {
    if (!Exists("sou")) return kAttachmentsMissing;
    AttachmentListReader list;
    list.sou_ = Open("sou");
    if (!list.sou_.ok()) return kAttachmentsUnreadable;
    if (Exists("so3")) list.so3_ = Open("so3");
    SouRecord record;
    std::string longName;
    while (list.Next(&record, &longName) == kSouDone) {
        if (attachments->size() >= limit) return kAttachmentsTooLong;
        MessageAttachment a;
        a.number = static_cast<int32_t>(attachments->size());
        char code[4];
        NameCode3(code, a.number, base52);
        a.code = code;
        char name[sou::DisplayName.width];
        a.shortName = GetPascalField(name, record.bytes, sou::DisplayName);
        a.recordedTime = GetU32(record.bytes, sou::RecordedTime);
        a.recordedSize = GetU32(record.bytes, sou::Size);
        a.longName = longName;
        attachments->push_back(std::move(a));
    }
    // Next reports a short read as the end of the list, so a cut record shows only in the length,
    // which is then no multiple of the record size.
    long length = list.Length();
    if (length >= 0 && length % static_cast<long>(kSouRecordSize) != 0) return kAttachmentsCut;
    return kAttachmentsRead;
}

uint64_t MessageFiles::CountedSize(size_t limit) const {
    uint64_t size = static_cast<uint64_t>(Length("dop"));
    // Only the list records are read here, past Next, since the long names don't matter for the
    // sum. The sum is 64 bits wide, so adding 32-bit sizes doesn't wrap.
    AttachmentListReader list = OpenAttachmentList();
    SouRecord record;
    for (size_t n = 0; list.ok() && n < limit && ReadSouRecord(list.sou_.get(), &record) == kSouDone; ++n)
        size += GetU32(record.bytes, sou::Size);
    return size;
}

PartTreePtr MessageFiles::ReadStructure(long maxLength, bool* damaged) const {
    *damaged = false;
    if (!Exists("mst")) return nullptr;
    *damaged = true;
    StoreFile f = Open("mst");
    if (!f.ok()) return nullptr;
    // The length of a stream-mode file is its physical one.
    long length = StoreFileLength(f.get());
    // The length is checked before memory is asked for, so an oversized file costs no allocation.
    // Here *damaged is already true and is cleared only once a tree exists.
    if (length < 0 || length > maxLength) return nullptr;
    // The extra byte keeps the request above zero for an empty file.
    TrackedMemory buffer(static_cast<size_t>(length) + 1);
    if (!buffer.valid()) return nullptr;
    long have = 0;
    while (have < length) {
        unsigned want = static_cast<unsigned>(length - have > kPiece ? kPiece : length - have);
        int n = ReadStoreFile(f.get(), buffer.get<uint8_t>() + have, want);
        if (n <= 0) break;
        have += n;
    }
    // Parses the bytes that arrived, which may be fewer than length after a short read;
    // ReadStructureFile decides whether they form a tree.
    PartTreePtr tree(ReadStructureFile(buffer.get<uint8_t>(), static_cast<size_t>(have)));
    if (tree) *damaged = false;
    return tree;
}

}  // namespace rz
