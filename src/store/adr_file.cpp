// adr_file.cpp - reading and writing address files and their companions
// through the store-file layer.  Short reads end an iteration (1); a type-1
// entry whose writing fails part-way is cut off again so that the file never
// holds half an entry.
#include "store/adr_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/record_layout.h"
#include "store/store_file.h"

namespace rz {

// Converts structured addresses between memory and their packed disk form, and reads and writes
// the entries of address files. OpenAdrForReading detects the format, which the caller then passes
// to ReadAdrEntryHeader and ReadAdrEntryBody. CreateAdrFiles opens an address file and its
// companion, and WriteAdrEntry adds an entry to the first and its full text to the second. The
// capacity tables drive both SerialiseStructuredAddress and ParseStructuredAddress, so a changed
// number affects which files can be read. A capacity includes the length byte: 17 means at most 16
// characters.
const uint16_t kStructuredFirstCapacity[kStructuredFirstCount] = {17, 129, 33, 129, 81, 33, 17, 17, 65, 65,
                                                                  65, 65, 129, 17, 17, 4, 17, 33, 25};
const uint16_t kStructuredSecondCapacity[kStructuredSecondCount] = {16, 41, 17, 256, 17, 256, 17,
                                                                    256, 17, 256, 17, 4, 17};

namespace {

constexpr size_t kType0Body = 71;
constexpr size_t kType23Body = 256;

// Bounded writer whose ok flag stays false after the first overflow; nothing more is written then,
// so a caller can put out all fields and test ok once.
struct Out {
    uint8_t* dst;
    size_t capacity;
    size_t used = 0;
    bool ok = true;
    void Bytes(const uint8_t* p, size_t n) {
        if (!ok || used + n > capacity) {
            ok = false;
            return;
        }
        std::memcpy(dst + used, p, n);
        used += n;
    }
    void Byte(uint8_t b) { Bytes(&b, 1); }
    void Pascal(const uint8_t* p, uint16_t cap) {
        uint8_t n = p[0];
        // A longer string is cut here, while In::Pascal refuses it: with cap 17, a length of 20 is
        // written as 16 with the first 16 characters.
        if (n > cap - 1) n = static_cast<uint8_t>(cap - 1);
        Byte(n);
        Bytes(p + 1, n);
    }
};

// Bounded reader with the same lasting ok flag; after a failure Byte returns 0 and the remaining
// fields are left untouched.
struct In {
    const uint8_t* data;
    size_t size;
    size_t used = 0;
    bool ok = true;
    bool Bytes(uint8_t* p, size_t n) {
        if (!ok || used + n > size) return ok = false;
        std::memcpy(p, data + used, n);
        used += n;
        return true;
    }
    uint8_t Byte() {
        uint8_t b = 0;
        Bytes(&b, 1);
        return b;
    }
    void Pascal(uint8_t* slot, uint16_t cap) {
        uint8_t n = Byte();
        if (!ok) return;
        // Copying more than cap - 1 characters behind the length byte would run past the slot.
        if (n > cap - 1) {
            ok = false;
            return;
        }
        slot[0] = n;
        Bytes(slot + 1, n);
    }
};

}  // namespace

size_t SerialiseStructuredAddress(const StructuredAddress& a, uint8_t* dst, size_t capacity) {
    Out o{dst, capacity};
    uint8_t w[2];
    PutU16(w, a.word);
    o.Bytes(w, 2);
    o.Byte(a.byte);
    for (int i = 0; i < kStructuredFirstCount; ++i) o.Pascal(a.first[i], kStructuredFirstCapacity[i]);
    o.Byte(a.middle);
    for (int i = 0; i < kStructuredSecondCount; ++i) o.Pascal(a.second[i], kStructuredSecondCapacity[i]);
    o.Byte(a.selector);
    // The selector decides what follows it on disk, one raw string for 0 and the texts otherwise;
    // the parser has to branch in the same way.
    if (a.selector == 0) {
        o.Pascal(a.raw, 256);
    } else {
        for (int i = 0; i < kStructuredTextCount; ++i) o.Pascal(a.texts[i], kStructuredTextCapacity);
    }
    // 0 can only mean failure, since even an address with empty strings takes its fixed fields and
    // length bytes.
    return o.ok ? o.used : 0;
}

size_t ParseStructuredAddress(const uint8_t* data, size_t size, StructuredAddress* a) {
    // Clearing first leaves the unused tail of each slot, and the branch not read, at zero.
    std::memset(a, 0, sizeof *a);
    In in{data, size};
    uint8_t w[2] = {0};
    in.Bytes(w, 2);
    a->word = GetU16(w);
    a->byte = in.Byte();
    for (int i = 0; i < kStructuredFirstCount; ++i) in.Pascal(a->first[i], kStructuredFirstCapacity[i]);
    a->middle = in.Byte();
    for (int i = 0; i < kStructuredSecondCount; ++i) in.Pascal(a->second[i], kStructuredSecondCapacity[i]);
    a->selector = in.Byte();
    if (a->selector == 0) {
        in.Pascal(a->raw, 256);
    } else {
        for (int i = 0; i < kStructuredTextCount; ++i) in.Pascal(a->texts[i], kStructuredTextCapacity);
    }
    return in.ok ? in.used : 0;
}

int OpenAdrForReading(const char* path, const StoreCipher& cipher, int* handle, int* format) {
    *handle = -1;
    *format = kAdrOldFormat;
    int h = OpenStoreFile(cipher, path, plat::kRdWr | plat::kBinary);
    if (h < 0) {
        // Saved at once, because the trace call may change errno.
        int e = errno;
        DebugTrace(kTraceFiles, "Chyba pri otevreni ADR: '%s', errno=%d\n", path, e);
        int code = e & 0xFF;
        return code ? code : kAdrTooShort;
    }
    uint8_t sig[3];
    if (ReadStoreFile(h, sig, 3) != 3) {
        CloseStoreFile(h);
        return kAdrTooShort;
    }
    if (std::memcmp(sig, "ADR", 3) == 0) {
        *format = kAdrNewFormat;
    } else {
        // Without a signature the three bytes already belong to the first entry, so reading
        // restarts at 0; with one it goes on at offset 3.
        SeekStoreFile(h, 0);
    }
    *handle = h;
    return kAdrOpened;
}

int CreateAdrFiles(const char* path, const StoreCipher& cipher, int* adrHandle, int* ad3Handle) {
    *adrHandle = *ad3Handle = -1;
    std::string companion = path;
    if (companion.empty()) return kAdrCannotCreate;
    // Only the last character differs: list.adr is paired with list.ad3. The test for an empty
    // path above is needed because back() requires a character.
    companion.back() = '3';
    int adr = OpenStoreFile(cipher, path, plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary, 0x1FF);
    if (adr < 0) return kAdrCannotCreate;
    int ad3 = OpenStoreFile(cipher, companion.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary,
                            0x1FF);
    if (ad3 < 0) {
        // The address file already exists at this point and is removed again, so that none stays
        // without its companion.
        CloseStoreFile(adr);
        plat::Remove(path);
        return kAdrCannotCreate;
    }
    // Handles are given out only after both signatures are written; on failure both files are
    // closed and removed, and the outputs stay -1.
    if (WriteStoreFileKeep(adr, "ADR", 3) != 3 || WriteStoreFileKeep(ad3, "AD3", 3) != 3) {
        CloseStoreFile(adr);
        CloseStoreFile(ad3);
        plat::Remove(path);
        plat::Remove(companion.c_str());
        return kAdrSignatureFailed;
    }
    *adrHandle = adr;
    *ad3Handle = ad3;
    return kAdrCreated;
}

int ReadAdrEntryHeader(int handle, int format, AdrEntryHeader* header) {
    if (format == kAdrOldFormat) {
        // Old entries have no header, so one is made up and the end is found by position. A
        // partial entry at the end passes here and is stopped by ReadAdrEntryBody.
        long pos = TellStoreFile(handle), len = StoreFileLength(handle);
        if (pos < 0 || len < 0 || pos >= len) return kAdrEntryEnd;
        header->type = 0;
        header->flags = 0;
        header->length = kAdrOldEntrySize;
        return kAdrEntryDone;
    }
    uint8_t b[6];
    if (ReadStoreFile(handle, b, 6) != 6) return kAdrEntryEnd;
    header->type = GetU16(b);
    header->length = GetU16(b + 2);
    header->flags = GetU16(b + 4);
    return kAdrEntryDone;
}

// buffer has to fit the entry: kAdrOldEntrySize bytes in the old format, 71 for type 0, 256 for
// types 2 and 3, a whole StructuredAddress for type 1. Only type 1 uses header.length.
int ReadAdrEntryBody(int handle, int format, const AdrEntryHeader& header, void* buffer) {
    if (format == kAdrOldFormat)
        return ReadStoreFile(handle, buffer, kAdrOldEntrySize) == static_cast<int>(kAdrOldEntrySize) ? kAdrEntryDone : kAdrEntryEnd;
    switch (header.type) {
    case 0:
        return ReadStoreFile(handle, buffer, kType0Body) == static_cast<int>(kType0Body) ? kAdrEntryDone : kAdrEntryEnd;
    case 2:
    case 3:
        return ReadStoreFile(handle, buffer, kType23Body) == static_cast<int>(kType23Body) ? kAdrEntryDone : kAdrEntryEnd;
    case 1: {
        // At least one byte is requested, so null means lack of memory even for length 0; an empty
        // body then fails in the parser.
        auto* data = static_cast<uint8_t*>(TrackedMalloc(header.length ? header.length : 1));
        if (!data) return kAdrEntryEnd;
        int got = ReadStoreFile(handle, data, header.length);
        size_t used = got == header.length
                          ? ParseStructuredAddress(data, header.length, static_cast<StructuredAddress*>(buffer))
                          : 0;
        TrackedFree(data);
        return used ? kAdrEntryDone : kAdrEntryEnd;
    }
    default:
        // Nothing is read for other types: the position stays behind the header, where
        // SkipAdrEntryBody can pass over header.length bytes.
        return kAdrEntryDone;
    }
}

// Counts from the current position, so it belongs directly after the header has been read.
int SkipAdrEntryBody(int handle, unsigned length) {
    long pos = TellStoreFile(handle);
    if (pos < 0) return -1;
    return SeekStoreFile(handle, pos + static_cast<long>(length)) < 0 ? -1 : 0;
}

int WriteAdrEntry(int adrHandle, int ad3Handle, uint16_t type, uint16_t flags, const void* body,
                  const char* fullText) {
    // The entry is put together whole (type, body length, flags, body) and
    // written at once: the same bytes as writing its parts in turn, without
    // going back for the length.
    constexpr size_t kHead = 6;
    // Large enough for the header and the biggest fixed body; only type 1 needs the allocated
    // buffer.
    uint8_t small[kHead + kType23Body];
    TrackedMemory large;
    uint8_t* entry = small;
    size_t bodyLength = 0;
    bool ok = true;
    if (type == 0) {
        std::memcpy(entry + kHead, body, kType0Body);
        bodyLength = kType0Body;
    } else if (type == 2 || type == 3) {
        std::memcpy(entry + kHead, body, kType23Body);
        bodyLength = kType23Body;
    } else if (type == 1) {
        large = TrackedMemory(kHead + kStructuredAddressMaxDisk);
        entry = large.get<uint8_t>();
        bodyLength = entry ? SerialiseStructuredAddress(*static_cast<const StructuredAddress*>(body), entry + kHead,
                                                        kStructuredAddressMaxDisk)
                           : 0;
        ok = bodyLength != 0;
    }
    // Remembered before writing, as the place to cut back to.
    long start = TellStoreFile(adrHandle);
    if (ok) {
        // The header is filled in last, since the body length is known only now; a type outside 0
        // to 3 gets length 0 and no body.
        PutU16(entry, type);
        PutU16(entry + 2, static_cast<uint16_t>(bodyLength & 0xFFFF));
        PutU16(entry + 4, flags);
        unsigned n = static_cast<unsigned>(kHead + bodyLength);
        ok = WriteStoreFileKeep(adrHandle, entry, n) == static_cast<int>(n);
    }
    if (!ok) {
        // A structured entry never stays in part.
        if (type == 1 && start >= 0) {
            SeekStoreFile(adrHandle, start);
            TruncateStoreFile(adrHandle);
        }
        return kAdrEntryFailed;
    }
    uint8_t text[256];
    size_t n = fullText ? std::strlen(fullText) : 0;
    // The length has to fit one byte, so 255 characters are kept and 256 are stored as an empty
    // text, not a shortened one. The companion still gets its record, which keeps the two files in
    // step.
    if (n >= 256) n = 0;
    text[0] = static_cast<uint8_t>(n);
    if (n) std::memcpy(text + 1, fullText, n);
    if (WriteStoreFileKeep(ad3Handle, text, static_cast<unsigned>(n + 1)) != static_cast<int>(n + 1)) return kAdrEntryFailed;
    return kAdrEntryDone;
}

}  // namespace rz
