// delivery_helpers.h - the delivery tests' tools: a post office loaded as
// the running call's, one delivery of a message text from a queued D-file,
// and a delivered copy read back through the store layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ptr_list.h"
#include "post/recipient_entry.h"
#include "store/structure_file.h"
#include "store/zas_record.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace deliverytest {

// A post office in a temporary folder, loaded as the running call's
// configuration for the life of the object.  adjust may change the setup
// before it is written.  Log lines (and traces, the mask is set to all) are
// recorded in log.
class Office {
public:
    explicit Office(const std::function<void(rz::PostOfficeSetup&)>& adjust = {});
    ~Office();
    Office(const Office&) = delete;
    Office& operator=(const Office&) = delete;

    const rztest::TempDir& root() const { return root_; }
    const rz::PostOfficeSetup& setup() const { return setup_; }
    std::string Folder(const std::string& name) const { return root_ / name; }
    // kelt.lek of a box (folder created when needed).
    void WriteBoxSettings(const std::string& userId, bool pop3Allowed, bool archivingOff) const;
    // Joined log and trace lines since the last ClearLog.
    std::string Log() const;
    void ClearLog();
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

private:
    rztest::TempDir root_;
    rz::PostOfficeSetup setup_;
    std::unique_ptr<rztest::CallPostOffice> call_;
};

// A recipient entry.
rz::RecipientEntry Entry(const std::string& local, const std::string& domain, uint16_t kind = rz::kRecipientTo,
                         const std::string& userId = "", const std::string& office = "",
                         const std::string& fullText = "");
// A recipient list owning copies of the entries; each entry's Index is its
// position unless it was set to something else (index >= 0 in the entry
// counts as set when setIndex is false).
rz::PtrListPtr List(const std::vector<rz::RecipientEntry>& entries, bool setIndex = true);

struct Run {
    int result = 0;
    std::string base;   // folder and the eight-digit name
};
// Writes message as the D-file queuePath, reads its header as the intake
// does, and has one copy written for recipient.
Run Deliver(const std::string& queuePath, const std::string& message, const rz::RecipientEntry& recipient,
            const rz::PtrList* recipients, const rz::RecipientEntry& sender, int32_t index);
// The same for a D-file that is already there.
Run DeliverQueued(const std::string& queuePath, const rz::RecipientEntry& recipient, const rz::PtrList* recipients,
                  const rz::RecipientEntry& sender, int32_t index);

struct StoredAddress {
    uint16_t type = 0;
    uint16_t flags = 0;
    std::string address;
    std::string fullText;
};
struct StoredAttachment {
    std::string shortName;
    std::string longName;
    uint32_t size = 0;
    uint32_t recorded = 0;
    std::string fileName;   // name of the attachment file (without the folder)
    bool exists = false;
    std::string bytes;
};
struct StoredCopy {
    bool zasRead = false;
    rz::ZasRecord zas{};
    bool hasLetter = false;
    std::string letter;
    bool hasRaw = false;
    std::string raw;
    std::vector<StoredAddress> addresses;
    std::vector<StoredAttachment> attachments;
    rz::PartTreePtr tree;   // from the .mst, null without one
    bool hasStructure = false;

    std::string Text(rz::Field field) const;
    uint8_t Byte(rz::Field field) const { return zas.bytes[field.offset]; }
    uint16_t U16(rz::Field field) const;
    uint32_t U32(rz::Field field) const;
};
// Reads the copy at base through its message files with the key set of the
// user number (files other than .zas in the record's CipherMode).
StoredCopy ReadCopy(const std::string& base, int32_t userNumber);

// Every file record of the archive part of a day (date: the high half of a
// packed date-time) and part letter, by stored name, restored; empty when
// the part cannot be opened.
std::vector<std::pair<std::string, std::string>> ArchivedFiles(uint16_t date, char part);

// Names in a folder (not recursive), sorted; none when it does not exist.
std::vector<std::string> FilesIn(const std::string& folder);
// Every file below a folder, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder);

// A message of CR LF lines: header lines, an empty line, the body.
std::string MessageText(const std::vector<std::string>& headers, const std::string& body);

// size pseudo-random bytes from a seed, the same on every run.
std::string Binary(size_t size, unsigned seed);
// Traditional uuencode lines of data, the zero-count line and "end", written
// here rather than taken from the decoder's module.
std::string UuencodedLines(const std::string& data);

}  // namespace deliverytest
