// delivery_helpers.cpp - see delivery_helpers.h.
#include "incoming/delivery_helpers.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/diag.h"
#include "common/text.h"
#include "incoming/delivery.h"
#include "mime/header_reader.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/archive.h"
#include "store/archive_reader.h"
#include "store/attachment_list.h"
#include "store/config.h"
#include "store/config_writer.h"
#include "store/key_set.h"
#include "store/store_file.h"

namespace deliverytest {

namespace {

std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}

void RecordLine(const char* text) { LogLines().emplace_back(text ? text : ""); }

// Owns a TrackedMalloc'd text.
struct TrackedText {
    char* p = nullptr;
    ~TrackedText() { rz::TrackedFree(p); }
};

}  // namespace

Office::Office(const std::function<void(rz::PostOfficeSetup&)>& adjust) {
    setup_ = rztest::TestPostOfficeSetup(root_);
    if (adjust) adjust(setup_);
    rztest::WritePostOffice(root_, setup_);
    call_ = std::make_unique<rztest::CallPostOffice>(root_);
    if (call_->code() != 0) throw std::runtime_error("post office not loaded");
    LogLines().clear();
    rz::SetLogSink(RecordLine);
    rz::TraceMask = 0xFFFFFFFF & ~rz::kTraceMemory;
}

Office::~Office() {
    rz::TraceMask = 0;
    rz::SetLogSink(rz::DiscardingSink);
    call_.reset();
}

void Office::WriteBoxSettings(const std::string& userId, bool pop3Allowed, bool archivingOff) const {
    char folder[rz::kPathSize];
    rz::BoxFolder(folder, userId.c_str());
    std::filesystem::create_directories(folder);
    rz::LocalConfig record;
    rz::DefaultLocalConfig(&record);
    record.bytes[rz::lek::InternetFlags.offset] = pop3Allowed ? rz::lek::kPop3Allowed : 0;
    record.bytes[rz::lek::BoxFlags.offset] = archivingOff ? rz::lek::kArchivingOff : 0;
    if (rz::WriteLocalConfigFile(folder, record) != 0) throw std::runtime_error("kelt.lek not written");
}

std::string Office::Log() const {
    std::string all;
    for (const std::string& line : LogLines()) all += line;
    return all;
}

void Office::ClearLog() { LogLines().clear(); }

rz::RecipientEntry Entry(const std::string& local, const std::string& domain, uint16_t kind,
                         const std::string& userId, const std::string& office, const std::string& fullText) {
    rz::RecipientEntry e;
    e.LocalPart = local;
    e.Domain = domain;
    e.FullText = fullText.empty() ? (domain.empty() ? local : local + "@" + domain) : fullText;
    e.Kind = kind;
    e.UserId = userId;
    e.OfficeName = office;
    e.Index = -1;
    return e;
}

rz::PtrListPtr List(const std::vector<rz::RecipientEntry>& entries, bool setIndex) {
    rz::PtrListPtr list(rz::RecipientListCreate());
    for (size_t i = 0; i < entries.size(); ++i) {
        auto* e = new rz::RecipientEntry(entries[i]);
        if (setIndex || e->Index < 0) e->Index = static_cast<int32_t>(i);
        rz::PtrListInsert(list.get(), rz::PtrListCount(list.get()), e);
    }
    return list;
}

Run Deliver(const std::string& queuePath, const std::string& message, const rz::RecipientEntry& recipient,
            const rz::PtrList* recipients, const rz::RecipientEntry& sender, int32_t index) {
    rztest::WriteFileBytes(queuePath, message);
    return DeliverQueued(queuePath, recipient, recipients, sender, index);
}

Run DeliverQueued(const std::string& queuePath, const rz::RecipientEntry& recipient, const rz::PtrList* recipients,
                  const rz::RecipientEntry& sender, int32_t index) {
    rz::TrackedFile dFile(queuePath.c_str(), plat::kRdOnly | plat::kBinary);
    if (!dFile.valid()) throw std::runtime_error("D-file not opened");
    rz::BufferedFile reader;
    rz::ReaderInit(&reader, 0);
    rz::PtrList* headerList = nullptr;
    int status = 0;
    rz::ParseHeaderFromFile(dFile.get(), &reader, &headerList, &status);
    rz::PtrListPtr headers(headerList);
    TrackedText mime;
    if (!rz::GetMimeVersion(&mime.p, headers.get())) mime.p = nullptr;
    Run run;
    char name[rz::kPathSize] = {};
    run.result = rz::WriteRecipientCopy(recipient, headers.get(), recipients, sender, index, mime.p, dFile.get(),
                                        &reader, name);
    run.base = name;
    return run;
}

std::string StoredCopy::Text(rz::Field field) const {
    char text[300];
    return rz::GetPascalField(text, zas.bytes, field);
}
uint16_t StoredCopy::U16(rz::Field field) const { return rz::GetU16(zas.bytes, field); }
uint32_t StoredCopy::U32(rz::Field field) const { return rz::GetU32(zas.bytes, field); }

bool ReadStoreBytes(const std::string& path, uint8_t mode, std::string* bytes) {
    bytes->clear();
    if (!rz::FileExists(path.c_str())) return false;
    rz::StoreFile file(rz::kReadKeySet, mode, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!file.ok()) return false;
    char buffer[8192];
    for (;;) {
        int n = rz::ReadStoreFile(file.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        bytes->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

namespace {

void ReadAddresses(const std::string& base, uint8_t mode, StoredCopy* copy) {
    int handle = -1, format = 0;
    if (rz::OpenAdrForReading((base + ".adr").c_str(), &handle, &format) != 0) return;
    rz::StoreFile adr(handle);
    rz::StoreFile ad3(rz::kReadKeySet, mode, (base + ".ad3").c_str(), plat::kRdOnly | plat::kBinary);
    uint8_t signature[3];
    if (ad3.ok()) rz::ReadStoreFile(ad3.get(), signature, 3);
    rz::AdrEntryHeader header;
    while (rz::ReadAdrEntryHeader(adr.get(), format, &header) == 0) {
        StoredAddress a;
        a.type = header.type;
        a.flags = header.flags;
        uint8_t body[rz::kAdrBodyBufferSize] = {};
        if (header.type == 3 && rz::ReadAdrEntryBody(adr.get(), format, header, body) == 0) {
            char text[300];
            a.address = rz::PascalToC(text, body);
        } else {
            rz::SkipAdrEntryBody(adr.get(), header.length);
        }
        uint8_t full[256] = {};
        if (ad3.ok() && rz::ReadPascalFromStore(ad3.get(), full) == 0) {
            char text[300];
            a.fullText = rz::PascalToC(text, full);
        }
        copy->addresses.push_back(a);
    }
}

void ReadAttachments(const std::string& base, uint8_t mode, StoredCopy* copy) {
    rz::StoreFile sou(rz::kReadKeySet, mode, (base + ".sou").c_str(), plat::kRdOnly | plat::kBinary);
    if (!sou.ok()) return;
    rz::StoreFile so3(rz::kReadKeySet, mode, (base + ".so3").c_str(), plat::kRdOnly | plat::kBinary);
    bool base52 = (rz::GetU16(copy->zas.bytes, rz::zas::ZasFlags) & rz::zas::kBase52Names) != 0;
    std::string folder = base.substr(0, base.find_last_of('/') + 1);
    rz::SouRecord record;
    for (int32_t n = 0; rz::ReadSouRecord(sou.get(), &record) == 0; ++n) {
        StoredAttachment a;
        char text[300];
        a.shortName = rz::GetPascalField(text, record.bytes, rz::sou::DisplayName);
        a.recorded = rz::GetU32(record.bytes, rz::sou::RecordedTime);
        a.size = rz::GetU32(record.bytes, rz::sou::Size);
        uint8_t pascal[256] = {};
        if (so3.ok() && rz::ReadPascalFromStore(so3.get(), pascal) == 0) a.longName = rz::PascalToC(text, pascal);
        char code[4];
        rz::NameCode3(code, n, base52);
        std::string name = base.substr(base.find_last_of('/') + 1) + "." + code;
        a.fileName = name;
        a.exists = ReadStoreBytes(folder + name, mode, &a.bytes);
        copy->attachments.push_back(std::move(a));
    }
}

}  // namespace

StoredCopy ReadCopy(const std::string& base, int32_t userNumber) {
    StoredCopy copy;
    rz::LoadReadKeySet(rz::FullStoreKeyPascal(), userNumber);
    copy.zasRead = rz::ReadZasFile((base + ".zas").c_str(), &copy.zas) == 0;
    uint8_t mode = copy.zas.bytes[rz::zas::CipherMode.offset];
    rz::ReadFileMode = mode;
    copy.hasLetter = ReadStoreBytes(base + ".dop", mode, &copy.letter);
    copy.hasRaw = ReadStoreBytes(base + ".dat", mode, &copy.raw);
    ReadAddresses(base, mode, &copy);
    ReadAttachments(base, mode, &copy);
    std::string mst;
    copy.hasStructure = ReadStoreBytes(base + ".mst", mode, &mst);
    if (copy.hasStructure)
        copy.tree.reset(rz::ReadStructureFile(reinterpret_cast<const uint8_t*>(mst.data()), mst.size()));
    return copy;
}

std::vector<std::pair<std::string, std::string>> ArchivedFiles(uint16_t date, char part) {
    std::vector<std::pair<std::string, std::string>> files;
    rz::LoadReadKeySet(rz::FullStoreKeyPascal(), 0);
    if (rz::OpenArchive(date, part, rz::kArchiveRead) != rz::kArchiveOpen) return files;
    std::vector<std::pair<std::string, uint32_t>> entries;
    rz::ForEachArchiveEntry(
        [](void* context, const rz::ArchiveIndexEntry& e) {
            if (!e.isKey) static_cast<std::vector<std::pair<std::string, uint32_t>>*>(context)->emplace_back(e.name, e.offset);
            return true;
        },
        &entries);
    for (const auto& [name, offset] : entries) {
        std::string data;
        rz::RestoreArchiveRecord(
            offset,
            [](void* context, const uint8_t* bytes, unsigned size) {
                static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
                return 0;
            },
            &data, nullptr);
        files.emplace_back(name, data);
    }
    rz::CloseArchive(true);
    return files;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string MessageText(const std::vector<std::string>& headers, const std::string& body) {
    std::string text;
    for (const std::string& h : headers) text += h + "\r\n";
    return text + "\r\n" + body;
}

std::string Binary(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return data;
}

std::string UuencodedLines(const std::string& data) {
    auto c = [](uint32_t v) { return static_cast<char>(v ? 32 + v : '`'); };
    std::string out;
    for (size_t at = 0; at < data.size(); at += 45) {
        size_t n = std::min<size_t>(45, data.size() - at);
        out += static_cast<char>(32 + n);
        for (size_t i = 0; i < n; i += 3) {
            uint32_t v = 0;
            for (size_t k = 0; k < 3; ++k)
                v = (v << 8) | (i + k < n ? static_cast<uint8_t>(data[at + i + k]) : 0);
            out += c((v >> 18) & 63);
            out += c((v >> 12) & 63);
            out += c((v >> 6) & 63);
            out += c(v & 63);
        }
        out += "\r\n";
    }
    return out + "`\r\nend\r\n";
}

}  // namespace deliverytest
