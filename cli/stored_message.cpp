// stored_message.cpp - see stored_message.h.
#include "stored_message.h"

#include <cctype>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/find.h"
#include "store/config.h"
#include "store/zas_publish.h"

namespace cli {

namespace {

// No message has more attachments than there are file codes, and no
// sensible address file more entries than this; beyond that a file is taken
// as damaged rather than read on for ever.
constexpr size_t kMaxAttachments = 27 * 53 * 53;
constexpr size_t kMaxAddresses = 100000;

bool IsMessageName(const char* name) {
    // "xxxxxxxx.zas" with eight hexadecimal digits.
    if (std::strlen(name) != 12 || rz::CompareNoCase(name + 8, ".zas") != 0) return false;
    // The length check above makes these eight positions and name + 8 valid to read.
    for (int i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The message's files: the folder, the name and the cipher it was read with.
rz::MessageFiles FilesOf(const StoredMessage& m) { return rz::MessageFiles(m.folder + m.name, m.cipher); }

void ReadAddresses(const rz::MessageFiles& files, StoredMessage* m) {
    switch (files.ReadAddresses(&m->addresses, kMaxAddresses)) {
        case rz::kAddressListMissing:
            return;
        case rz::kAddressListUnreadable:
            m->problems.push_back("the address file cannot be read");
            return;
        case rz::kAddressListNoMemory:
            m->problems.push_back("no memory for the address file");
            break;
        case rz::kAddressListCut:
            m->problems.push_back("the address file ends inside an entry");
            break;
        case rz::kAddressListTooLong:
            m->problems.push_back("the address file has too many entries; the rest is not shown");
            break;
        default:
            break;
    }
    m->haveAddresses = true;
}

void ReadAttachmentList(const rz::MessageFiles& files, StoredMessage* m) {
    std::vector<rz::MessageAttachment> list;
    switch (files.ReadAttachments(m->Base52(), &list, kMaxAttachments)) {
        case rz::kAttachmentsMissing:
            return;
        case rz::kAttachmentsUnreadable:
            m->problems.push_back("the attachment list cannot be opened");
            return;
        case rz::kAttachmentsTooLong:
            m->problems.push_back("the attachment list has more records than file codes exist");
            break;
        case rz::kAttachmentsCut:
            m->problems.push_back("the attachment list ends inside a record");
            break;
        default:
            break;
    }
    m->haveAttachmentList = true;
    for (rz::MessageAttachment& entry : list) {
        StoredAttachment a;
        static_cast<rz::MessageAttachment&>(a) = std::move(entry);
        if (files.Exists(a.code)) a.fileLength = files.Length(a.code);
        m->attachments.push_back(std::move(a));
    }
}

}  // namespace

rz::KeySet BoxKeys(int32_t keyNumber) {
    rz::KeySet keys;
    rz::FillKeySet(&keys, rz::FullStoreKeyPascal(rz::CallConfig()), keyNumber);
    return keys;
}

// The flag comes from the header record, so the answer means something only after zas has been
// read.
bool StoredMessage::Base52() const {
    return (rz::GetU16(zas.bytes, rz::zas::ZasFlags) & rz::zas::kBase52Names) != 0;
}

int ReadStoredSummary(const std::string& folder, const std::string& name, const rz::KeySet& keys,
                      rz::ZasRecord* zas, uint64_t* size) {
    rz::MessageFiles files(folder + name, rz::StoreCipher{keys, rz::kModeStream});
    switch (files.ReadRecord(zas)) {
        case rz::kRecordMissing: return kStoredNoHeader;
        case rz::kRecordDamaged: return kStoredBadHeader;
        default: break;
    }
    *size = files.CountedSize(kMaxAttachments);
    return kStoredOk;
}

int ReadStoredMessage(const std::string& folder, const std::string& name, const rz::KeySet& keys,
                      StoredMessage* m) {
    *m = StoredMessage{};
    m->folder = folder;
    m->name = name;
    rz::MessageFiles files(folder + name, rz::StoreCipher{keys, rz::kModeStream});
    switch (files.ReadRecord(&m->zas)) {
        case rz::kRecordMissing: return kStoredNoHeader;
        case rz::kRecordDamaged: return kStoredBadHeader;
        default: break;
    }
    m->cipher = files.cipher();
    ReadAddresses(files, m);
    ReadAttachmentList(files, m);
    if (files.Exists("dop")) m->letterLength = files.Length("dop");
    m->haveStructure = files.Exists("mst");
    return kStoredOk;
}

bool ForEachLetterPiece(const StoredMessage& message, const std::function<void(const char*, size_t)>& take) {
    return FilesOf(message).ReadPieces("dop", [&](const char* p, size_t n) {
        take(p, n);
        return true;
    });
}

bool CopyAttachment(const StoredMessage& message, const StoredAttachment& attachment,
                    const std::function<bool(const char*, size_t)>& write) {
    return FilesOf(message).ReadPieces(attachment.code, write);
}

PartTreePtr ReadPartTree(const StoredMessage& message, bool* damaged) {
    *damaged = false;
    if (!message.haveStructure) return nullptr;
    return FilesOf(message).ReadStructure(kMaxStructureFile, damaged);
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
