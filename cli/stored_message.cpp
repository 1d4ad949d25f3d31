// stored_message.cpp - see stored_message.h.
#include "stored_message.h"

#include <cctype>
#include <cstring>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/find.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/store_file.h"
#include "store/zas_publish.h"
#include "store_access.h"

namespace cli {

namespace {

// No message has more attachments than there are file codes, and no
// sensible address file more entries than this; beyond that a file is taken
// as damaged rather than read on for ever.
constexpr size_t kMaxAttachments = 27 * 53 * 53;
constexpr size_t kMaxAddresses = 100000;
constexpr unsigned kPiece = 32768;

std::string PascalString(const uint8_t* pascal) {
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

bool IsMessageName(const char* name) {
    // "xxxxxxxx.zas" with eight hexadecimal digits.
    if (std::strlen(name) != 12 || rz::CompareNoCase(name + 8, ".zas") != 0) return false;
    for (int i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void ReadAddresses(StoredMessage* m) {
    std::string path = m->Base() + "adr";
    if (!rz::FileExists(path.c_str())) return;
    int handle = -1, format = 0;
    if (rz::OpenAdrForReading(path.c_str(), &handle, &format) != 0) {
        m->problems.push_back("the address file cannot be read");
        return;
    }
    rz::StoreFile adr(handle);
    std::string companionPath = m->Base() + "ad3";
    rz::StoreFile ad3;
    if (rz::FileExists(companionPath.c_str()))
        ad3 = rz::StoreFile(rz::kReadKeySet, rz::ReadFileMode, companionPath.c_str(),
                            plat::kRdOnly | plat::kBinary);
    if (ad3.ok()) {
        uint8_t signature[3];
        if (rz::ReadStoreFile(ad3.get(), signature, 3) != 3 || std::memcmp(signature, "AD3", 3) != 0)
            rz::SeekStoreFile(ad3.get(), 0);
    }
    m->haveAddresses = true;
    // The largest body any entry type reads.
    rz::TrackedMemory body(sizeof(rz::StructuredAddress));
    if (!body.valid()) {
        m->problems.push_back("no memory for the address file");
        return;
    }
    rz::AdrEntryHeader header;
    while (rz::ReadAdrEntryHeader(adr.get(), format, &header) == 0) {
        if (m->addresses.size() >= kMaxAddresses) {
            m->problems.push_back("the address file has too many entries; the rest is not shown");
            break;
        }
        StoredAddress a;
        a.type = header.type;
        a.flags = header.flags;
        if (header.type > 3) {
            if (rz::SkipAdrEntryBody(adr.get(), header.length) != 0) break;
        } else {
            std::memset(body.get(), 0, sizeof(rz::StructuredAddress));
            if (rz::ReadAdrEntryBody(adr.get(), format, header, body.get()) != 0) {
                m->problems.push_back("the address file ends inside an entry");
                break;
            }
            if (format == rz::kAdrNewFormat && (header.type == 2 || header.type == 3))
                a.address = PascalString(body.get<uint8_t>());
        }
        if (ad3.ok()) {
            uint8_t text[256];
            if (rz::ReadPascalFromStore(ad3.get(), text) == 0) a.fullText = PascalString(text);
        }
        m->addresses.push_back(std::move(a));
    }
}

void ReadAttachmentList(StoredMessage* m) {
    std::string path = m->Base() + "sou";
    if (!rz::FileExists(path.c_str())) return;
    rz::StoreFile sou(rz::kReadKeySet, rz::ReadFileMode, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!sou.ok()) {
        m->problems.push_back("the attachment list cannot be opened");
        return;
    }
    std::string longPath = m->Base() + "so3";
    rz::StoreFile so3;
    if (rz::FileExists(longPath.c_str()))
        so3 = rz::StoreFile(rz::kReadKeySet, rz::ReadFileMode, longPath.c_str(), plat::kRdOnly | plat::kBinary);
    m->haveAttachmentList = true;
    rz::SouRecord record;
    while (rz::ReadSouRecord(sou.get(), &record) == 0) {
        if (m->attachments.size() >= kMaxAttachments) {
            m->problems.push_back("the attachment list has more records than file codes exist");
            break;
        }
        StoredAttachment a;
        a.number = static_cast<int32_t>(m->attachments.size());
        char code[4];
        rz::NameCode3(code, a.number, m->Base52());
        a.code = code;
        char name[rz::sou::DisplayName.width];
        a.shortName = rz::GetPascalField(name, record.bytes, rz::sou::DisplayName);
        a.recordedTime = rz::GetU32(record.bytes, rz::sou::RecordedTime);
        a.recordedSize = rz::GetU32(record.bytes, rz::sou::Size);
        if (so3.ok()) {
            uint8_t text[256];
            if (rz::ReadPascalFromStore(so3.get(), text) == 0) a.longName = PascalString(text);
        }
        std::string file = m->Base() + a.code;
        if (rz::FileExists(file.c_str())) a.fileLength = rz::StoreFileLengthByName(file.c_str());
        m->attachments.push_back(std::move(a));
    }
    long length = rz::StoreFileLength(sou.get());
    if (length >= 0 && length % static_cast<long>(rz::kSouRecordSize) != 0 &&
        m->attachments.size() < kMaxAttachments)
        m->problems.push_back("the attachment list ends inside a record");
}

}  // namespace

bool StoredMessage::Base52() const {
    return (rz::GetU16(zas.bytes, rz::zas::ZasFlags) & rz::zas::kBase52Names) != 0;
}

int ReadStoredSummary(const std::string& folder, const std::string& name, rz::ZasRecord* zas,
                      uint64_t* size) {
    std::string base = folder + name + ".";
    if (!rz::FileExists((base + "zas").c_str())) return kStoredNoHeader;
    if (rz::ReadZasFile((base + "zas").c_str(), zas) != 0) return kStoredBadHeader;
    SetMessageMode(zas->bytes[rz::zas::CipherMode.offset]);
    *size = 0;
    std::string letter = base + "dop";
    if (rz::FileExists(letter.c_str())) *size += static_cast<uint64_t>(rz::StoreFileLengthByName(letter.c_str()));
    std::string list = base + "sou";
    if (rz::FileExists(list.c_str())) {
        rz::StoreFile sou(rz::kReadKeySet, rz::ReadFileMode, list.c_str(), plat::kRdOnly | plat::kBinary);
        rz::SouRecord record;
        for (size_t n = 0; sou.ok() && n < kMaxAttachments && rz::ReadSouRecord(sou.get(), &record) == 0; ++n)
            *size += rz::GetU32(record.bytes, rz::sou::Size);
    }
    return kStoredOk;
}

int ReadStoredMessage(const std::string& folder, const std::string& name, StoredMessage* m) {
    *m = StoredMessage{};
    m->folder = folder;
    m->name = name;
    std::string header = m->Base() + "zas";
    if (!rz::FileExists(header.c_str())) return kStoredNoHeader;
    if (rz::ReadZasFile(header.c_str(), &m->zas) != 0) return kStoredBadHeader;
    SetMessageMode(m->CipherMode());
    ReadAddresses(m);
    ReadAttachmentList(m);
    std::string letter = m->Base() + "dop";
    if (rz::FileExists(letter.c_str())) m->letterLength = rz::StoreFileLengthByName(letter.c_str());
    m->haveStructure = rz::FileExists((m->Base() + "mst").c_str());
    return kStoredOk;
}

namespace {

bool CopyStoreFileOut(const std::string& path, const std::function<bool(const char*, size_t)>& write) {
    rz::StoreFile f(rz::kReadKeySet, rz::ReadFileMode, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return false;
    long length = rz::StoreFileLength(f.get());
    rz::TrackedMemory buffer(kPiece);
    if (!buffer.valid()) return false;
    long done = 0;
    while (true) {
        int n = rz::ReadStoreFile(f.get(), buffer.get(), kPiece);
        if (n < 0) return false;
        if (n == 0) break;
        if (!write(buffer.get(), static_cast<size_t>(n))) return false;
        done += n;
    }
    // In the DES modes the logical length is known: a read that stops short
    // of it is a damaged file.  The stream modes read to the physical end.
    uint8_t mode = rz::ReadFileMode;
    if ((mode == rz::kModeDes || mode == rz::kModeDoubleDes) && done < length) return false;
    return true;
}

}  // namespace

bool ForEachLetterPiece(const StoredMessage& message, const std::function<void(const char*, size_t)>& take) {
    SetMessageMode(message.CipherMode());
    return CopyStoreFileOut(message.Base() + "dop", [&](const char* p, size_t n) {
        take(p, n);
        return true;
    });
}

bool CopyAttachment(const StoredMessage& message, const StoredAttachment& attachment,
                    const std::function<bool(const char*, size_t)>& write) {
    SetMessageMode(message.CipherMode());
    return CopyStoreFileOut(message.Base() + attachment.code, write);
}

PartTreePtr ReadPartTree(const StoredMessage& message, bool* damaged) {
    *damaged = false;
    if (!message.haveStructure) return nullptr;
    SetMessageMode(message.CipherMode());
    std::string path = message.Base() + "mst";
    rz::StoreFile f(rz::kReadKeySet, rz::ReadFileMode, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!f.ok()) {
        *damaged = true;
        return nullptr;
    }
    // The length of a stream-mode file is its physical one.
    long length = rz::StoreFileLength(f.get());
    if (length < 0 || length > kMaxStructureFile) {
        *damaged = true;
        return nullptr;
    }
    rz::TrackedMemory buffer(static_cast<size_t>(length) + 1);
    if (!buffer.valid()) {
        *damaged = true;
        return nullptr;
    }
    long have = 0;
    while (have < length) {
        unsigned want = static_cast<unsigned>(length - have > kPiece ? kPiece : length - have);
        int n = rz::ReadStoreFile(f.get(), buffer.get() + have, want);
        if (n <= 0) break;
        have += n;
    }
    PartTreePtr tree(rz::ReadStructureFile(buffer.get<uint8_t>(), static_cast<size_t>(have)));
    if (!tree) *damaged = true;
    return tree;
}

std::vector<std::string> ListMessageNames(const std::string& folder) {
    std::vector<std::string> names;
    plat::FindData d;
    intptr_t h = plat::FindFirst((folder + "*.zas").c_str(), &d);
    if (h < 0) return names;
    do {
        // An empty record is one being written by a program that fills it
        // last (or what such a writer left when it died): not a message yet.
        if ((d.attributes & plat::kAttrFolder) == 0 && IsMessageName(d.name) && rz::IsListedZasSize(d.size)) {
            std::string n(d.name, 8);
            for (char& c : n) c = rz::LowerChar(c);
            names.push_back(n);
        }
    } while (plat::FindNext(h, &d) == 0);
    plat::FindClose(h);
    return names;
}

}  // namespace cli
