// stored_message.h - one message of a box or queue as its store files hold
// it, read through the store-file layer for the mailbox command.
//
// The caller names the box's keys (BoxKeys); ReadStoredMessage reads the
// header record (mode 0), then, in the message's cipher mode, the address
// file with its companion, the attachment list with its long names and the
// lengths of the letter and of each attachment file, all through the
// message's store files (store/message_files.h).
// Texts stay in code page 852 as stored.  Files come from shared folders
// and may be damaged or forged: every count is bounded, a short or damaged
// file ends its list and is reported in `problems`, never as a crash.  The
// letter and the part tree are read on demand (ForEachLetterPiece,
// ReadPartTree) so that a large letter is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/key_set.h"
#include "store/message_files.h"
#include "store/structure_file.h"
#include "store/zas_record.h"

namespace cli {

// The keys of a box's messages: derived from the loaded post office's full
// store key with the box's key number (store_access.h).
rz::KeySet BoxKeys(int32_t keyNumber);

using StoredAddress = rz::MessageAddress;

struct StoredAttachment : rz::MessageAttachment {
    long fileLength = -1;       // the attachment file's logical length, -1 when missing
};

// Results of ReadStoredMessage and ReadStoredSummary.
enum StoredResult {
    kStoredOk = 0,
    kStoredNoHeader = 1,    // no such message (no .zas)
    kStoredBadHeader = 2,   // the header record is shorter than 430 bytes
};

struct StoredMessage {
    std::string folder;  // with a trailing '/'
    std::string name;    // eight lower-case hexadecimal digits
    rz::ZasRecord zas{};
    rz::StoreCipher cipher;  // the box's keys and the header's cipher mode
    bool haveAddresses = false;
    std::vector<StoredAddress> addresses;
    bool haveAttachmentList = false;
    std::vector<StoredAttachment> attachments;
    long letterLength = -1;   // -1: no letter file
    bool haveStructure = false;
    std::vector<std::string> problems;  // damaged or missing files, in English

    std::string Base() const { return folder + name + "."; }  // folder + name + "."
    uint8_t CipherMode() const { return zas.bytes[rz::zas::CipherMode.offset]; }
    bool Base52() const;
};

// Reads folder + name + ".zas" and the lists beside it with keys.  A
// StoredResult.
int ReadStoredMessage(const std::string& folder, const std::string& name, const rz::KeySet& keys,
                      StoredMessage* message);
// Only the header record and what the listing needs: the attachment
// count, and the size as the gateway's size check counts it (the letter's
// length plus the sizes of the attachment records).  A StoredResult.
int ReadStoredSummary(const std::string& folder, const std::string& name, const rz::KeySet& keys,
                      rz::ZasRecord* zas, uint64_t* size);

// Hands the letter's bytes (code page 852) to take in pieces; false when the
// letter cannot be opened or a read fails part-way.
bool ForEachLetterPiece(const StoredMessage& message,
                        const std::function<void(const char*, size_t)>& take);
// Copies an attachment file's plain bytes to a file descriptor opened by the
// caller through write; false on a read or write failure.
bool CopyAttachment(const StoredMessage& message, const StoredAttachment& attachment,
                    const std::function<bool(const char*, size_t)>& write);

using PartTreePtr = rz::PartTreePtr;
// The part tree of the structure file; null when there is none or it is
// damaged (*damaged tells which) or larger than the bound below.
constexpr long kMaxStructureFile = 16L << 20;
PartTreePtr ReadPartTree(const StoredMessage& message, bool* damaged);

// The names of the messages in a folder (the base names of "*.zas" that are
// message names and not empty), in folder order.
std::vector<std::string> ListMessageNames(const std::string& folder);

}  // namespace cli
