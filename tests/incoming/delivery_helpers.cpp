// delivery_helpers.cpp - see delivery_helpers.h.
#include "incoming/delivery_helpers.h"

#include <algorithm>
#include <cstdint>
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
#include "store/message_files.h"
#include "store/store_file.h"

namespace deliverytest {

namespace {

// Sets up a post office, has one recipient copy written by WriteRecipientCopy and reads the stored
// files back into plain structs that tests can compare. An Office has to live around a delivery,
// since it loads the running call's configuration. Deliver writes the D-file and goes on to
// DeliverQueued, whose Run.base is what ReadCopy takes. Recorded log lines sit in one static list,
// built on first use and shared by the whole process, so each new Office empties it.
std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}

// A null text is recorded as an empty line, because building a std::string from a null pointer is
// undefined.
void RecordLine(const char* text) { LogLines().emplace_back(text ? text : ""); }

}  // namespace

// The order matters: adjust has to run before the setup is written, and the files have to exist
// before CallPostOffice loads them. A load that fails throws before the sink is installed, so no
// global logging state is left changed although the destructor does not run.
Office::Office(const std::function<void(rz::PostOfficeSetup&)>& adjust) {
    setup_ = rztest::TestPostOfficeSetup(root_);
    if (adjust) adjust(setup_);
    rztest::WritePostOffice(root_, setup_);
    call_ = std::make_unique<rztest::CallPostOffice>(root_);
    if (call_->code() != 0) throw std::runtime_error("post office not loaded");
    // Cleared after loading, so that a test sees no line left by an earlier Office.
    LogLines().clear();
    rz::SetLogSink(RecordLine);
    rz::TraceMask = 0xFFFFFFFF & ~rz::kTraceMemory;
}

// The sink is replaced before the post office is unloaded, so lines written during unloading are
// not recorded.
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
    // Both bytes are assigned whole: every other flag that DefaultLocalConfig may have set in them
    // is cleared.
    record.bytes[rz::lek::InternetFlags.offset] = pop3Allowed ? rz::lek::kPop3Allowed : 0;
    record.bytes[rz::lek::BoxFlags.offset] = archivingOff ? rz::lek::kArchivingOff : 0;
    if (rz::WriteLocalConfigFile(folder, record) != 0) throw std::runtime_error("kelt.lek not written");
}

// Lines are joined without a separator, so a text looked for with Logged can also match across the
// end of one line and the start of the next.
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
    // Negative means not set, which is what List tests for.
    e.Index = -1;
    return e;
}

rz::PtrListPtr List(const std::vector<rz::RecipientEntry>& entries, bool setIndex) {
    rz::PtrListPtr list(rz::RecipientListCreate());
    for (size_t i = 0; i < entries.size(); ++i) {
        auto* e = new rz::RecipientEntry(entries[i]);
        // With setIndex false, entries holding the indexes 5 and -1 end up with 5 and 1.
        if (setIndex || e->Index < 0) e->Index = static_cast<int32_t>(i);
        // Inserting at the current count appends, so the list keeps the order of entries.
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
    // Throwing keeps a mistake in the test's setup apart from a result of the delivery.
    if (!dFile.valid()) throw std::runtime_error("D-file not opened");
    rz::BufferedFile reader;
    rz::ReaderInit(&reader, 0);
    rz::PtrList* headerList = nullptr;
    int status = 0;
    // The same file and reader are passed on to WriteRecipientCopy after the header has been
    // parsed, so they must outlive that call.
    rz::ParseHeaderFromFile(dFile.get(), &reader, &headerList, &status);
    rz::PtrListPtr headers(headerList);
    rz::TrackedText mime;
    if (!rz::GetMimeVersion(mime.Out(), headers.get())) mime.release();
    Run run;
    // Zeroed, so that Run.base is an empty string when no name is filled in.
    char name[rz::kPathSize] = {};
    run.result = rz::WriteRecipientCopy(recipient, headers.get(), recipients, sender, index, mime.get(), dFile.get(),
                                        &reader, name);
    run.base = name;
    return run;
}

std::string StoredCopy::Text(rz::Field field) const {
    // Large enough for the 255 characters a one-byte Pascal length can count, and the terminator.
    char text[300];
    return rz::GetPascalField(text, zas.bytes, field);
}
uint16_t StoredCopy::U16(rz::Field field) const { return rz::GetU16(zas.bytes, field); }
uint32_t StoredCopy::U32(rz::Field field) const { return rz::GetU32(zas.bytes, field); }

StoredCopy ReadCopy(const std::string& base, int32_t userNumber) {
    StoredCopy copy;
    // The keys depend on the user number, so it has to be the number of the user whose box holds
    // the copy.
    rz::MessageFiles files(base, rz::MakeStoreCipher(rz::FullStoreKeyPascal(), userNumber, rz::kModeStream));
    copy.zasRead = files.ReadRecord(&copy.zas) == rz::kRecordRead;
    // False both for a missing letter and for one that exists but cannot be read.
    copy.hasLetter = files.Exists("dop") && files.ReadAll("dop", &copy.letter);
    copy.hasRaw = files.Exists("dat") && files.ReadAll("dat", &copy.raw);
    std::vector<rz::MessageAddress> addresses;
    files.ReadAddresses(&addresses, SIZE_MAX);
    for (const rz::MessageAddress& entry : addresses)
        copy.addresses.push_back(StoredAddress{entry.type, entry.flags, entry.address, entry.fullText});
    // The record says how attachment numbers are spelled as file extensions, so it has to be read
    // before the attachments.
    bool base52 = (rz::GetU16(copy.zas.bytes, rz::zas::ZasFlags) & rz::zas::kBase52Names) != 0;
    std::vector<rz::MessageAttachment> attachments;
    files.ReadAttachments(base52, &attachments, SIZE_MAX);
    // Without a slash, find_last_of gives npos, npos + 1 wraps to 0 and the whole base is the
    // stem.
    std::string stem = base.substr(base.find_last_of('/') + 1);
    for (const rz::MessageAttachment& entry : attachments) {
        StoredAttachment a;
        a.shortName = entry.shortName;
        a.longName = entry.longName;
        a.recorded = entry.recordedTime;
        a.size = entry.recordedSize;
        // The stem "00BEEF01" and the code "!#!" give "00BEEF01.!#!".
        a.fileName = stem + "." + entry.code;
        a.exists = files.Exists(entry.code) && files.ReadAll(entry.code, &a.bytes);
        copy.attachments.push_back(std::move(a));
    }
    copy.hasStructure = files.Exists("mst");
    bool damaged = false;
    if (copy.hasStructure) copy.tree = files.ReadStructure(1L << 30, &damaged);
    return copy;
}

// Works in two passes: the index walk collects names and offsets, then each record is restored
// from its offset.
std::vector<std::pair<std::string, std::string>> ArchivedFiles(uint16_t date, char part) {
    std::vector<std::pair<std::string, std::string>> files;
    if (rz::OpenArchive(date, part, rz::kArchiveRead) != rz::kArchiveOpen) return files;
    std::vector<std::pair<std::string, uint32_t>> entries;
    rz::ForEachArchiveEntry(
        [](void* context, const rz::ArchiveIndexEntry& e) {
            // Key entries are left out, so the result holds file records alone.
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
        // The name is listed even when the restore delivered no bytes.
        files.emplace_back(name, data);
    }
    rz::CloseArchive(true);
    return files;
}

// The error_code overload turns a missing folder into an empty list instead of an exception. Names
// of subfolders are included; sorting is needed because directory order is unspecified.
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

// A linear congruential generator modulo 2^32, where unsigned overflow is the intended wrap.
std::string Binary(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        // Keeps bits 23 to 30, since the low bits of such a generator repeat after short periods.
        // Seed 0 starts with x = 1, steps to 1103527590 and yields 0x83.
        c = static_cast<char>(x >> 23);
    }
    return data;
}

std::string UuencodedLines(const std::string& data) {
    // Zero is written as a backquote rather than a space, which could be lost at the end of a
    // line.
    auto c = [](uint32_t v) { return static_cast<char>(v ? 32 + v : '`'); };
    std::string out;
    for (size_t at = 0; at < data.size(); at += 45) {
        size_t n = std::min<size_t>(45, data.size() - at);
        // The count character: 45 bytes give 'M' (77), a last line of 20 bytes gives '4' (52).
        out += static_cast<char>(32 + n);
        // Three bytes become four characters of six bits: "Cat" gives "0V%T". A short last group
        // is filled with zero bytes, and the count character tells the decoder how many to drop.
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
