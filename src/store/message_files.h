// message_files.h - the set of store files of one message, and its one
// owner.
//
// A message is the files sharing a base name (the folder and eight
// hexadecimal digits): the header record (.zas, mode 0), the letter (.dop),
// the address file with its companion (.adr/.ad3), the attachment list with
// its long names (.sou/.so3), the structure file (.mst), the raw copy
// (.dat), the switches ("mim", "uue") and one file per attachment named by
// its three-character code.  Every file but the header record is read and
// written with the message's StoreCipher (its keys and CipherMode), which
// MessageFiles holds: nothing process-wide decides how a message's files
// are read.
//
// Writing: a writer either reserves the base (Reserve: the header record's
// draft is created exclusively, so that no other message can take the
// name, and the record is published whole at the end) or, where the base is
// the writer's own, writes the record last itself (WriteRecord).  Until the
// writer calls Keep, leaving by any path removes every file of the message
// that was made: after a reservation every file base + ".*" but a ".zas"
// (which is then another message's), otherwise each file the owner created
// or was told about (Own).  The files must be closed by then; their owners
// close them first.
//
// Reading: the lists (addresses, attachments) come from shared folders and
// may be damaged or forged; every count is bounded by the caller's limit,
// and a short or damaged file ends its list with a result that says so,
// never with a crash.  Large files are read in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/store_file.h"
#include "store/structure_file.h"
#include "store/zas_record.h"

namespace rz {

// The open flags of a new file of a message: created or emptied, for
// writing, without text-mode conversion.
constexpr int kMessageFileCreate = plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary;

// One entry of the address file with the companion's full text.
struct MessageAddress {
    uint16_t type = 0;
    uint16_t flags = 0;
    std::string address;   // types 2 and 3 of the new format: the body's Pascal text
    std::string fullText;  // the companion's text ("" when it has none)
};

// Reads the Internet addresses of the address file (the type-3 entries of
// the new format) one by one, as the outgoing envelope and head take them:
// every other entry, and every entry of an old-format file, is passed over
// by its length; of a longer body the first 256 bytes count, and the text is
// the body's Pascal string cut to the bytes the body has.
class InternetAddressReader {
public:
    InternetAddressReader() = default;
    bool ok() const { return adr_.ok(); }
    // The next entry's text (as stored, untrimmed) and flags; false at the
    // end of the file, on a short read or on a length that leads past it.
    bool Next(std::string* text, uint16_t* flags);

private:
    friend class MessageFiles;
    StoreFile adr_;
    int format_ = kAdrOldFormat;
};

// Results of MessageFiles::ReadAddresses.
enum AddressListResult {
    kAddressListRead = 0,        // read to its end
    kAddressListMissing = 1,     // there is no address file
    kAddressListUnreadable = 2,  // it cannot be opened, or is shorter than its signature
    kAddressListNoMemory = 3,    // no memory for an entry's body
    kAddressListCut = 4,         // an entry ends early; the entries before it were read
    kAddressListTooLong = 5,     // more entries than the limit; the first ones were read
};

// One record of the attachment list and its long name.
struct MessageAttachment {
    int32_t number = 0;        // its position in the list: the attachment's number
    std::string code;          // NameCode3 of the number ("" when it has none)
    std::string shortName;     // the record's display name
    std::string longName;      // the companion's long name ("" when none)
    uint32_t recordedTime = 0;
    uint32_t recordedSize = 0;
};

// Reads the attachment list record by record (the .so3 beside it, when
// there is one, gives the long names; once it fails it gives none).
class AttachmentListReader {
public:
    AttachmentListReader() = default;
    bool ok() const { return sou_.ok(); }
    // kSouDone with the record and its long name, or kSouEnd at the end or
    // on a short read.
    int Next(SouRecord* record, std::string* longName);
    // The list file's logical length (-1 when it is not open).
    long Length() const { return sou_.ok() ? StoreFileLength(sou_.get()) : -1; }

private:
    friend class MessageFiles;
    StoreFile sou_;
    StoreFile so3_;
};

// Results of MessageFiles::ReadAttachments.
enum AttachmentReadResult {
    kAttachmentsRead = 0,        // read to its end
    kAttachmentsMissing = 1,     // there is no attachment list
    kAttachmentsUnreadable = 2,  // it cannot be opened
    kAttachmentsCut = 3,         // it ends inside a record; the records before it were read
    kAttachmentsTooLong = 4,     // more records than the limit; the first ones were read
};

// Results of MessageFiles::WriteStructure.
enum StructureWriteResult {
    kStructureWritten = 0,
    kStructureEmpty = 1,        // no tree, or an empty one: no file
    kStructureNoMemory = 2,     // the file's image cannot be built
    kStructureWriteFailed = 3,  // it cannot be created or written whole
};

// Results of MessageFiles::WriteRecord.
enum RecordWriteResult {
    kRecordWritten = 0,
    kRecordWriteFailed = 1,
};

// Results of MessageFiles::ReadRecord.
enum RecordReadResult {
    kRecordRead = 0,
    kRecordMissing = 1,   // there is no header record
    kRecordDamaged = 2,   // it cannot be read whole (shorter than 430 bytes)
};

class MessageFiles {
public:
    // base: the folder and the eight-digit name, without the dot.
    MessageFiles(std::string base, const StoreCipher& cipher);
    ~MessageFiles();
    MessageFiles(const MessageFiles&) = delete;
    MessageFiles& operator=(const MessageFiles&) = delete;

    const std::string& base() const { return base_; }
    // base + "." + extension.
    std::string Path(const std::string& extension) const { return base_ + "." + extension; }
    const StoreCipher& cipher() const { return cipher_; }
    uint8_t mode() const { return cipher_.mode; }

    // --- The header record.

    // Reserves the base (ReserveZasBase: kReserveDone, kReserveTaken or
    // kReserveFailed).  From kReserveDone on, a failure removes base + ".*"
    // but a ".zas".
    int Reserve();
    // Gives up a reservation made by Reserve (the draft goes; nothing else
    // is removed).
    void DropReservation();
    // Publishes record from the reserved draft (PublishZasRecord: kPublish*)
    // with the file time fileTime; the message is kept when it succeeds.
    int Publish(const ZasRecord& record, uint32_t fileTime);
    // Writes record as base + ".zas" (created, or emptied, then written
    // whole) and counts it among the files made.  kRecordWritten or
    // kRecordWriteFailed.
    int WriteRecord(const ZasRecord& record);
    // Reads base + ".zas"; when it is read, its CipherMode becomes the mode
    // of the message's other files.  A RecordReadResult.
    int ReadRecord(ZasRecord* record);

    // --- Writing the other files.

    // Opens base + "." + extension (or path) new: created or emptied, with
    // the message's cipher.  The file is counted among those made once it is
    // open.
    StoreFile Create(const std::string& extension, int flags = kMessageFileCreate) {
        return CreateAt(Path(extension), flags);
    }
    StoreFile CreateAt(const std::string& path, int flags = kMessageFileCreate);
    // A file of the message made by other means (renamed into place).
    void Own(const std::string& path) { made_.push_back(path); }
    // The address file and its companion (CreateAdrFiles: kAdrCreated,
    // kAdrCannotCreate, kAdrSignatureFailed).
    int CreateAddressFiles(StoreFile* adr, StoreFile* ad3);
    // base + ".mst" from the part tree.  A StructureWriteResult.
    int WriteStructure(const MimePartNode* tree);

    // The message is whole: nothing is removed when the owner goes.
    void Keep() { kept_ = true; }
    // Removes what was made now (every file must be closed) and forgets it.
    void RemoveMade();

    // --- Reading.

    bool Exists(const std::string& extension) const;
    // base + "." + extension for reading (read only), with the message's cipher.
    StoreFile Open(const std::string& extension) const { return OpenAt(Path(extension)); }
    StoreFile OpenAt(const std::string& path) const;
    // The logical length of a file, 0 when it cannot be opened.
    long Length(const std::string& extension) const;
    // Hands the plain bytes of a file to take in pieces (take may stop it by
    // returning false); false when the file cannot be opened, a read fails,
    // take stopped, or a file of a DES mode ends before its logical length.
    bool ReadPieces(const std::string& extension, const std::function<bool(const char*, size_t)>& take) const;
    // The whole file; false as ReadPieces.
    bool ReadAll(const std::string& extension, std::string* bytes) const;
    // The address file's entries, at most limit of them.  An
    // AddressListResult.
    int ReadAddresses(std::vector<MessageAddress>* addresses, size_t limit) const;
    // The address file's Internet addresses one by one; not ok when it
    // cannot be opened (OpenAdrForReading).
    InternetAddressReader OpenInternetAddresses() const;
    // The attachment list for reading record by record.
    AttachmentListReader OpenAttachmentList() const;
    // The attachment list's records, at most limit of them, with their
    // names.  base52: the header's kBase52Names.  An AttachmentReadResult.
    int ReadAttachments(bool base52, std::vector<MessageAttachment>* attachments, size_t limit) const;
    // The size as the gateway's size check counts it: the letter's length
    // and the sizes of at most limit attachment records.
    uint64_t CountedSize(size_t limit) const;
    // The part tree of the structure file, null when there is none, it is
    // damaged or longer than maxLength (*damaged is then true, but for no
    // file at all).
    PartTreePtr ReadStructure(long maxLength, bool* damaged) const;

private:
    std::string base_;
    StoreCipher cipher_;
    StoreFile draft_;
    bool reserved_ = false;
    bool kept_ = false;
    std::vector<std::string> made_;
};

}  // namespace rz
