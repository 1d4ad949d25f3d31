// tnef.h - reader of TNEF streams (application/ms-tnef, "winmail.dat").
//
// A stream is the signature 0x223E9F78, a 16-bit key and attributes until
// the end of the file: level byte (1 message, 2 attachment), u32 attribute
// identifier, u32 length, the data and a u16 checksum (sum of the data bytes
// modulo 65536).  Reading stops at the end of the file or at the first
// attribute that is short or fails its checksum; what was read until then
// counts.  A read of the file that fails is no end of it: nothing counts
// then (kTnefUnreadable), since what lies behind it is not known.  Of the message attributes the reader keeps the body, the code
// page (attOemCodepage) and, from the MAPI properties,
// PR_TNEF_CORRELATION_KEY; of the attachments their title (bytes as sent,
// in that code page),
// modification date and the position and size of their data (the data itself
// stays in the file).  Lengths are checked against the file before anything
// is allocated, so a damaged stream costs no more memory than the file.
#pragma once

#include <cstdint>

namespace rz {

struct TnefAttachment {
    char* Title = nullptr;        // NUL-terminated; null when absent
    uint32_t ModifyDate = 0;      // packed date-time; 0 when absent
    long DataOffset = 0;          // position of the data in the file
    long DataSize = 0;            // 0 when there is no data
    TnefAttachment* Next = nullptr;
};

struct TnefMessage {
    char* TnefCorrelator = nullptr;   // the key's bytes and a zero byte; null when absent
    uint32_t TnefCorrelatorLength = 0;  // bytes of the key (without the appended zero)
    uint8_t* Body = nullptr;          // null when absent
    uint32_t BodyLength = 0;
    // The sender's code page of the stream's 8-bit texts (the first value
    // of attOemCodepage); 0 when the stream names none.
    uint32_t OemCodepage = 0;
    TnefAttachment* Attachments = nullptr;  // in stream order
};

// Results of ReadTnef.
enum TnefReadCode : int {
    kTnefRead = 0,          // read, possibly partly
    kTnefNoSignature = 2,
    kTnefCannotOpen = -1,   // the file cannot be opened (or no memory for reading it)
    kTnefUnreadable = -2,   // a read of the file failed (not its end); *message is empty
};

// Reads the (unenciphered) file at path into *message, which must be empty.
// Used result codes: TnefReadCode.
int ReadTnef(const char* path, TnefMessage* message);
// Releases what ReadTnef stored and empties the record.
void FreeTnef(TnefMessage* message);
// Holds what ReadTnef stores and releases it with FreeTnef on every way out.
struct HeldTnef {
    TnefMessage message;
    HeldTnef() = default;
    ~HeldTnef() { FreeTnef(&message); }
    HeldTnef(const HeldTnef&) = delete;
    HeldTnef& operator=(const HeldTnef&) = delete;
};
// Whether the mailbox keeps TNEF files whole: bit 1 of the byte at 248 of
// its kelt.lek (2 when set, 0 otherwise).
int TNEFPonechat(const char* mailboxName);

}  // namespace rz
