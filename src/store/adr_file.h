// adr_file.h - address files (.adr) and their companions (.ad3).
//
// New-format files begin with "ADR" (companion "AD3") and hold entries of a
// u16 type, a u16 body length and u16 flags, then the body; an old-format
// file (no "ADR") is a sequence of 72-byte entries taken as type 0.  Bodies:
// type 0 71 bytes, type 1 a structured address, types 2 and 3 256 bytes (a
// type 3 body is a Pascal string holding one Internet address).  For each
// entry the companion gets one Pascal string, the address's full text (length
// 0 when it is 256 characters or longer).  Both files are read and written
// with the message's cipher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/store_file.h"

namespace rz {

constexpr int kAdrOldFormat = 0;
constexpr int kAdrNewFormat = 1;
constexpr size_t kAdrOldEntrySize = 72;
constexpr size_t kAdrBodyBufferSize = 256;   // what a body buffer of types 0, 2, 3 must hold

// Entry flag bits.
constexpr uint16_t kAdrOriginator = 0x01;
constexpr uint16_t kAdrNotForThisCopy = 0x02;
constexpr uint16_t kAdrKindCc = 0x04;
constexpr uint16_t kAdrKindBcc = 0x08;
constexpr uint16_t kAdrKindReplyTo = 0x10;

// The type-1 body in memory: every string in a slot of fixed capacity (length
// byte included).  On disk: the word, the byte, then every item in order,
// strings as length byte and characters only.
constexpr int kStructuredFirstCount = 19;
constexpr int kStructuredSecondCount = 13;
constexpr int kStructuredTextCount = 11;
extern const uint16_t kStructuredFirstCapacity[kStructuredFirstCount];   // 17, 129, 33, ...
extern const uint16_t kStructuredSecondCapacity[kStructuredSecondCount]; // 16, 41, (17, 256) x4, 17, 4, 17
constexpr uint16_t kStructuredTextCapacity = 61;

struct StructuredAddress {
    uint16_t word;
    uint8_t byte;
    uint8_t first[kStructuredFirstCount][256];    // slot i holds at most capacity[i] - 1 characters
    uint8_t middle;
    uint8_t second[kStructuredSecondCount][256];
    uint8_t selector;                              // 0: raw bytes follow, else eleven texts
    uint8_t raw[256];                              // length byte and at most 255 bytes
    uint8_t texts[kStructuredTextCount][kStructuredTextCapacity];
};

struct AdrEntryHeader {
    uint16_t type = 0;
    uint16_t flags = 0;
    uint16_t length = 0;
};

// Results of OpenAdrForReading: kAdrOpened (handle and format set), the low
// byte of errno when the file cannot be opened, or kAdrTooShort when fewer
// than 3 bytes can be read (the file is closed then).
enum AdrOpenResult {
    kAdrOpened = 0,
    kAdrTooShort = 0xFF,
};
// Returns an AdrOpenResult or the errno byte.
int OpenAdrForReading(const char* path, const StoreCipher& cipher, int* handle, int* format);

// Results of CreateAdrFiles.  The companion is the path with its last
// character replaced by '3'; a failure leaves neither file behind.
enum AdrCreateResult {
    kAdrCreated = 0,
    kAdrCannotCreate = 1,      // a file cannot be created
    kAdrSignatureFailed = 0x65,  // a signature cannot be written
};
// Returns an AdrCreateResult.
int CreateAdrFiles(const char* path, const StoreCipher& cipher, int* adrHandle, int* ad3Handle);

// Results of the entry operations below.
enum AdrEntryResult {
    kAdrEntryDone = 0,
    kAdrEntryEnd = 1,      // reading: the end of the file, or a short read
    kAdrEntryFailed = 1,   // writing: a write error
};
// An AdrEntryResult: kAdrEntryDone or kAdrEntryEnd.
int ReadAdrEntryHeader(int handle, int format, AdrEntryHeader* header);
// buffer: kAdrBodyBufferSize bytes, or a StructuredAddress for type 1.
// kAdrEntryDone, or kAdrEntryEnd on a short read (or a type-1 body that is
// damaged).  Types above 3 read nothing.  For the old format the 72 bytes
// of the entry are delivered.
int ReadAdrEntryBody(int handle, int format, const AdrEntryHeader& header, void* buffer);
// 0, or -1 when the position cannot be moved.
int SkipAdrEntryBody(int handle, unsigned length);
// body: 71 or 256 bytes, or a StructuredAddress for type 1.  kAdrEntryDone,
// or kAdrEntryFailed on a write error (a type-1 entry that fails part-way
// is cut off again).
int WriteAdrEntry(int adrHandle, int ad3Handle, uint16_t type, uint16_t flags, const void* body,
                  const char* fullText);

// The type-1 body's disk form: bytes written into dst (at most capacity),
// 0 when it does not fit.  Parsing returns the bytes used, 0 when the data
// ends early or a string exceeds its slot.
size_t SerialiseStructuredAddress(const StructuredAddress& address, uint8_t* dst, size_t capacity);
size_t ParseStructuredAddress(const uint8_t* data, size_t size, StructuredAddress* address);
constexpr size_t kStructuredAddressMaxDisk = 8192;

}  // namespace rz
