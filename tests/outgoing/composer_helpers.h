// composer_helpers.h - the composer tests' queued messages: a temporary post
// office with its configuration loaded as a send call has it, messages
// written into its outgoing queue through the store writers exactly as a
// workstation client leaves them (header record, address file, letter in
// code page 852, attachment list with long names, attachment files, and the
// optional "mim", "uue", TNEF and letter structure files), and what Debian's
// Python email package reads from a composed message.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/mfd_file.h"
#include "store/zas_record.h"
#include "support/temp_dir.h"

namespace composertest {

// The post office of one test.  While it lives, its configuration is the
// call's (rz::CurrentCall()->config, rz::CurrentCall()->rootFolder), its kelt.int (domain "example.cz")
// is held as rz::CurrentCall()->inetConfig (as the first use in a call loads it) and the
// user's Internet folder counts as prepared and log lines are discarded (as
// in a call); the destructor undoes all of it.
class OutgoingPostOffice {
public:
    explicit OutgoingPostOffice(const std::string& postOfficeName = "TESTPO");
    ~OutgoingPostOffice();
    OutgoingPostOffice(const OutgoingPostOffice&) = delete;
    OutgoingPostOffice& operator=(const OutgoingPostOffice&) = delete;
    const rztest::TempDir& root() const { return root_; }
    const std::string& queue() const { return queue_; }   // the outgoing queue folder

private:
    rztest::TempDir root_;
    std::string queue_;
};

struct QueuedAddress {
    std::string text;     // UTF-8; stored in code page 852
    uint16_t flags = 0;   // rz::kAdrOriginator, kAdrKindCc, kAdrKindBcc, ...
};

struct QueuedAttachment {
    std::string shortName;   // SOU display name
    std::string longName;    // SO3 long name, "" for none
    std::string bytes;       // the attachment file
};

// A message as a workstation client queues it.
struct QueuedMessage {
    uint32_t id = 0x0000A1B2;
    uint8_t cipherMode = 0xFF;       // the message's CipherMode for every file but the header
    std::string owner = "NOVAK";
    std::string subject;             // UTF-8
    std::vector<QueuedAddress> addresses;
    bool hasLetter = true;
    std::string letter;              // UTF-8; stored in code page 852
    std::vector<QueuedAttachment> attachments;
    int charsetCode = -1;            // -1: no "mim" file
    uint8_t mimeFlag = 1;            // byte 0 of the "mim" file
    bool uue = false;
    std::string tnef;                // bytes of the TNEF file, "" for none
    std::vector<rz::MfdRecord> mfd;  // the letter structure records, none when empty
    std::string mst;                 // bytes of a structure file, "" for none
    uint8_t receiptFlags = 0;
    uint8_t partLetter = 0;          // the byte at 353
    uint16_t extraZasFlags = 0;
};

// Writes the message's files into the queue; the header record it wrote
// and the base path (ending with the dot).
struct Written {
    rz::ZasRecord record;
    std::string base;
};
Written WriteQueued(const OutgoingPostOffice& office, const QueuedMessage& message);
// The three-character file name of attachment i of a message.
std::string AttachmentFile(const Written& written, int i);

// The plain bytes of a store file read with the given cipher mode.
std::string ReadStore(const std::string& path, uint8_t mode);
// Writes bytes as a store file with the given cipher mode.
void WriteStore(const std::string& path, uint8_t mode, const std::string& bytes);

// iconv between character sets (the independent conversion).
std::string Iconv(const std::string& bytes, const char* from, const char* to);
inline std::string ToCp852(const std::string& utf8) { return Iconv(utf8, "UTF-8", "CP852"); }

// What Python's email package reads from a message file.
struct OraclePart {
    int depth = 0;
    std::string type, charset, filename, payload;   // filename "" when none
    std::vector<std::pair<std::string, std::string>> headers;  // the part's own, raw
    std::string Header(const std::string& name) const;
};
struct OracleView {
    bool ok = false;                                // Python ran
    std::vector<std::pair<std::string, std::string>> headers;   // name, decoded UTF-8 value
    std::vector<std::pair<std::string, std::string>> addresses; // header name (lower case), address
    std::vector<std::pair<std::string, std::string>> displayNames; // header name, decoded name
    std::vector<OraclePart> parts;
    std::vector<std::pair<std::string, std::string>> uu;        // name, data
    std::vector<std::string> defects;
    // The decoded value of the first header of that name (any case), "" none.
    std::string Header(const std::string& name) const;
    int HeaderCount(const std::string& name) const;
    std::vector<std::string> Addresses(const std::string& name) const;
};
OracleView ReadWithPython(const std::string& messageFile);
bool HaveDebianPython();

std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

}  // namespace composertest
