// tnef.cpp - the TNEF stream reader.
//
// The file is read sequentially through a small buffer.  Every attribute's
// data is summed on the way for its checksum; an attribute counts only when
// its checksum matches, so what a damaged attribute carried is dropped and
// the reading stops there.  The data of attAttachData is not read at all:
// only its position and length are kept, and it is skipped with its
// checksum.  Message properties are decoded as they stream by (MAPI
// property encoding: u32 count, then per property a u32 tag - type in the
// low half -, for identifiers from 0x8000 a GUID and a numeric or UTF-16
// name, then the value or values, each padded to four bytes).
#include "mime/tnef.h"

#include <cstring>
#include <new>
#include <utility>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/config.h"

namespace rz {

namespace {

constexpr uint32_t kSignature = 0x223E9F78;
constexpr uint32_t attMsgProps = 0x00069003;
constexpr uint32_t attBody = 0x0002800C;
constexpr uint32_t attOemCodepage = 0x00069007;
constexpr uint32_t attAttachRenddata = 0x00069002;
constexpr uint32_t attAttachTitle = 0x00018010;
constexpr uint32_t attAttachModifyDate = 0x00038013;
constexpr uint32_t attAttachData = 0x0006800F;
constexpr uint32_t PR_TNEF_CORRELATION_KEY = 0x007F0102;

constexpr uint8_t kLevelMessage = 1;
constexpr uint8_t kLevelAttachment = 2;

// Sequential reader over the file with the running sum of the bytes read.
struct Reader {
    int handle = -1;
    long fileSize = 0;
    long position = 0;    // offset of the next byte to deliver
    uint8_t buffer[4096];
    unsigned bufPos = 0, bufLen = 0;
    uint32_t sum = 0;
    bool failed = false;  // a read or seek of the file failed

    long Remaining() const { return fileSize - position; }

    bool Fill() {
        if (bufPos < bufLen) return true;
        int n = plat::Read(handle, buffer, sizeof buffer);
        if (n < 0) failed = true;
        if (n <= 0) return false;
        bufPos = 0;
        bufLen = static_cast<unsigned>(n);
        return true;
    }
    bool Bytes(void* dst, size_t n) {
        auto* out = static_cast<uint8_t*>(dst);
        while (n) {
            if (!Fill()) return false;
            size_t k = bufLen - bufPos;
            if (k > n) k = n;
            for (size_t i = 0; i < k; ++i) sum += buffer[bufPos + i];
            if (out) {
                std::memcpy(out, buffer + bufPos, k);
                out += k;
            }
            bufPos += static_cast<unsigned>(k);
            position += static_cast<long>(k);
            n -= k;
        }
        return true;
    }
    bool Skip(size_t n) { return Bytes(nullptr, n); }
    bool U8(uint8_t* v) { return Bytes(v, 1); }
    bool U16(uint16_t* v) {
        uint8_t b[2];
        if (!Bytes(b, 2)) return false;
        *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool U32(uint32_t* v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    // Moves on n bytes without reading or summing them.
    bool Jump(long n) {
        if (n > Remaining()) return false;
        long buffered = static_cast<long>(bufLen - bufPos);
        if (n <= buffered) {
            bufPos += static_cast<unsigned>(n);
        } else {
            if (plat::Seek(handle, position + n, SEEK_SET) < 0) {
                failed = true;
                return false;
            }
            bufPos = bufLen = 0;
        }
        position += n;
        return true;
    }
};

// Property types.
constexpr uint16_t PT_UNSPECIFIED = 0x0000, PT_NULL = 0x0001, PT_I2 = 0x0002, PT_LONG = 0x0003,
                   PT_R4 = 0x0004, PT_DOUBLE = 0x0005, PT_CURRENCY = 0x0006, PT_APPTIME = 0x0007,
                   PT_ERROR = 0x000A, PT_BOOLEAN = 0x000B, PT_OBJECT = 0x000D, PT_I8 = 0x0014,
                   PT_STRING8 = 0x001E, PT_UNICODE = 0x001F, PT_SYSTIME = 0x0040, PT_CLSID = 0x0048,
                   PT_BINARY = 0x0102;
constexpr uint16_t MV_FLAG = 0x1000;

inline uint32_t Padded(uint32_t n) { return (n + 3) & ~3u; }

constexpr uint32_t kGuidSize = 16;  // a CLSID value, or the GUID of a named property

// Bytes of one value of a fixed-size type (the short ones padded to four);
// 0 for the counted types.
uint32_t FixedSize(uint16_t type) {
    switch (type) {
        case PT_UNSPECIFIED: case PT_NULL: case PT_I2: case PT_LONG: case PT_R4: case PT_ERROR:
        case PT_BOOLEAN:
            return sizeof(uint32_t);
        case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME: case PT_I8: case PT_SYSTIME:
            return sizeof(uint64_t);
        case PT_CLSID:
            return kGuidSize;
        default:
            return 0;
    }
}

bool IsCounted(uint16_t type) {
    return type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY || type == PT_OBJECT;
}

// Decodes the properties of an attribute of `length` bytes.  The correlation
// key, when found, goes to *key (with a zero appended).  false when the
// encoding runs past the attribute or uses an unknown type; the rest of the
// attribute is then skipped (still summed) by the caller.
bool ReadProperties(Reader* r, long end, TrackedMemory* key, uint32_t* keyLength) {
    auto left = [&] { return end - r->position; };
    uint32_t count;
    if (left() < 4 || !r->U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t tag;
        if (left() < 4 || !r->U32(&tag)) return false;
        uint16_t type = static_cast<uint16_t>(tag & 0xFFFF);
        uint16_t id = static_cast<uint16_t>(tag >> 16);
        if (id >= 0x8000) {  // named property: GUID, kind, then an id or a name
            uint32_t kind, value;
            if (left() < 24 || !r->Skip(kGuidSize) || !r->U32(&kind) || !r->U32(&value)) return false;
            if (kind == 1) {
                if (Padded(value) < value || Padded(value) > static_cast<uint32_t>(left()) ||
                    !r->Skip(Padded(value)))
                    return false;
            } else if (kind != 0) {
                return false;
            }
        }
        bool multi = (type & MV_FLAG) != 0;
        uint16_t base = static_cast<uint16_t>(type & ~MV_FLAG);
        uint32_t values = 1;
        if (multi || IsCounted(base)) {
            if (left() < 4 || !r->U32(&values)) return false;
        }
        if (uint32_t fixed = FixedSize(base)) {
            uint64_t bytes = static_cast<uint64_t>(fixed) * values;
            if (bytes > static_cast<uint64_t>(left()) || !r->Skip(static_cast<size_t>(bytes))) return false;
            continue;
        }
        if (!IsCounted(base)) return false;
        for (uint32_t v = 0; v < values; ++v) {
            uint32_t n;
            if (left() < 4 || !r->U32(&n)) return false;
            if (Padded(n) < n || Padded(n) > static_cast<uint32_t>(left())) return false;
            if (tag == PR_TNEF_CORRELATION_KEY && v == 0 && !key->valid()) {
                TrackedMemory k(static_cast<size_t>(n) + 1);
                if (!k.valid() || !r->Bytes(k.get(), n)) return false;
                k.get()[n] = 0;
                *key = std::move(k);
                *keyLength = n;
                if (!r->Skip(Padded(n) - n)) return false;
            } else if (!r->Skip(Padded(n))) {
                return false;
            }
        }
    }
    return true;
}

uint32_t PackedFromTnefDate(const uint8_t* d, uint32_t length) {
    if (length < 12) return 0;
    BrokenDownTime t{};
    t.year = static_cast<int16_t>(d[0] | (d[1] << 8));
    t.month = static_cast<int16_t>(d[2] | (d[3] << 8));
    t.day = static_cast<int16_t>(d[4] | (d[5] << 8));
    t.hour = static_cast<int16_t>(d[6] | (d[7] << 8));
    t.minute = static_cast<int16_t>(d[8] | (d[9] << 8));
    t.second = static_cast<int16_t>(d[10] | (d[11] << 8));
    if (t.year < 1980 || t.year > 2107) return 0;
    return Pack(t);
}

// A copy of n bytes read from r, with a zero appended; none when the bytes
// cannot be read or memory is exhausted.
TrackedMemory ReadCopy(Reader* r, uint32_t n) {
    TrackedMemory p(static_cast<size_t>(n) + 1);
    if (!p.valid() || !r->Bytes(p.get(), n)) return TrackedMemory();
    p.get<uint8_t>()[n] = 0;
    return p;
}

// The open stream: the file and its reader, both released with it.
struct Stream {
    TrackedFile file;
    TrackedMemory place;  // the reader's memory
    Reader* reader = nullptr;

    // false when the file cannot be opened or memory is exhausted.
    bool Open(const char* path) {
        file = TrackedFile(path, plat::kRdOnly | plat::kBinary);
        if (!file.valid()) return false;
        place = TrackedMemory(sizeof(Reader));
        if (!place.valid()) return false;
        reader = new (place.get()) Reader;
        reader->handle = file.get();
        reader->fileSize = plat::Length(file.get());
        reader->failed = reader->fileSize < 0;
        return true;
    }
};

// The head of one attribute.
struct AttributeHead {
    uint8_t level = 0;
    uint32_t id = 0;
    uint32_t length = 0;
};

// What one attribute yields, kept only once its checksum matched.
struct AttributeData {
    TrackedMemory key;   // attMsgProps: the correlation key
    TrackedMemory copy;  // the data of an attribute that is kept
    uint32_t keyLength = 0;
};

// The data of attribute a and its checksum: true when both were read and
// the checksum matched (what a yields is then in *data).
bool ReadAttributeData(Reader& r, const AttributeHead& a, AttributeData* data) {
    long dataEnd = r.position + static_cast<long>(a.length);
    r.sum = 0;
    bool readable = true;
    bool wantCopy = (a.level == kLevelMessage && (a.id == attBody || a.id == attOemCodepage)) ||
                    (a.level == kLevelAttachment && (a.id == attAttachTitle || a.id == attAttachModifyDate));
    if (wantCopy) {
        data->copy = ReadCopy(&r, a.length);
        readable = data->copy.valid();
    } else if (a.level == kLevelMessage && a.id == attMsgProps) {
        ReadProperties(&r, dataEnd, &data->key, &data->keyLength);
        readable = r.position <= dataEnd && r.Skip(static_cast<size_t>(dataEnd - r.position));
    } else {
        readable = r.Skip(a.length);
    }
    uint32_t sum = r.sum & 0xFFFF;
    uint16_t checksum;
    return readable && r.U16(&checksum) && checksum == sum;
}

// A message attribute that matched its checksum, into message.
void KeepMessageAttribute(const AttributeHead& a, AttributeData* data, TnefMessage* message) {
    if (a.id == attBody) {
        TrackedFree(message->Body);
        message->Body = static_cast<uint8_t*>(data->copy.Release());
        message->BodyLength = a.length;
    } else if (a.id == attOemCodepage) {
        // Two u32: the primary code page, then a secondary one.
        const uint8_t* copy = data->copy.get<uint8_t>();
        if (a.length >= 4)
            message->OemCodepage = copy[0] | (copy[1] << 8) | (copy[2] << 16) | (static_cast<uint32_t>(copy[3]) << 24);
    } else if (a.id == attMsgProps && data->key.valid()) {
        TrackedFree(message->TnefCorrelator);
        message->TnefCorrelator = static_cast<char*>(data->key.Release());
        message->TnefCorrelatorLength = data->keyLength;
    }
}

// The attachments read so far: the list in stream order and the one the
// next attachment attributes belong to.
struct AttachmentList {
    TnefAttachment** tail;
    TnefAttachment* current = nullptr;
};

// An attachment attribute that matched its checksum, into the attachment it
// belongs to (attAttachRenddata starts a new one).  false when memory ran
// out for a new attachment.
bool KeepAttachmentAttribute(const AttributeHead& a, AttributeData* data, AttachmentList* list) {
    TnefAttachment* current = list->current;
    if (a.id == attAttachRenddata) {
        DebugTrace(kTraceConfig, "    *attAttachRenddata encountered\n");
        auto* attachment = static_cast<TnefAttachment*>(TrackedMalloc(sizeof(TnefAttachment)));
        if (!attachment) return false;
        *attachment = TnefAttachment{};
        *list->tail = attachment;
        list->tail = &attachment->Next;
        list->current = attachment;
    } else if (a.id == attAttachTitle) {
        if (!current) {
            DebugTrace(kTraceConfig, "    *!attAttachTitle without previous attAttachRenddata!\n");
        } else {
            TrackedFree(current->Title);
            current->Title = static_cast<char*>(data->copy.Release());
            DebugTrace(kTraceConfig, "    *attAttachTitle found '%s'\n", current->Title);
        }
    } else if (a.id == attAttachModifyDate) {
        if (!current) {
            DebugTrace(kTraceConfig, "    *!attAttachModifyDate without previous attAttachRenddata!\n");
        } else {
            current->ModifyDate = PackedFromTnefDate(data->copy.get<uint8_t>(), a.length);
            DebugTrace(kTraceConfig, "    *attAttachModifyDate found %lX\n",
                       static_cast<unsigned long>(current->ModifyDate));
        }
    }
    return true;
}

// attAttachData: only where the data lies is kept, and the data with its
// checksum is passed over.  false when it cannot be passed over.
bool NoteAttachmentData(Reader& r, const AttributeHead& a, AttachmentList* list) {
    long dataStart = r.position;
    if (!r.Jump(a.length + 2L)) return false;
    TnefAttachment* current = list->current;
    if (!current) {
        DebugTrace(kTraceConfig, "    *!attAttachdata without previous attAttachRenddata!\n");
        return true;
    }
    current->DataOffset = dataStart;
    current->DataSize = static_cast<long>(a.length);
    DebugTrace(kTraceConfig, "    *attAttachdata offset=%ld, Size=%ld\n", current->DataOffset, current->DataSize);
    return true;
}

// The attributes after the signature, into message, until the end of the
// file or the first attribute that is short or fails its checksum.
void ReadAttributes(Reader& r, TnefMessage* message) {
    AttachmentList attachments{&message->Attachments};
    for (;;) {
        AttributeHead a;
        if (r.Remaining() < 9 || !r.U8(&a.level) || !r.U32(&a.id) || !r.U32(&a.length)) return;
        // The data and its checksum must lie inside the file.
        if (static_cast<uint64_t>(a.length) + 2 > static_cast<uint64_t>(r.Remaining())) return;
        if (a.level == kLevelAttachment && a.id == attAttachData) {
            if (!NoteAttachmentData(r, a, &attachments)) return;
            continue;
        }
        AttributeData data;
        if (!ReadAttributeData(r, a, &data)) return;
        if (a.level == kLevelMessage) KeepMessageAttribute(a, &data, message);
        else if (a.level == kLevelAttachment && !KeepAttachmentAttribute(a, &data, &attachments)) return;
    }
}

}  // namespace

int ReadTnef(const char* path, TnefMessage* message) {
    *message = TnefMessage{};
    Stream stream;
    if (!stream.Open(path)) return kTnefCannotOpen;
    Reader& r = *stream.reader;

    uint32_t signature = 0;
    uint16_t legacyKey;
    if (r.fileSize < 6 || !r.U32(&signature) || signature != kSignature || !r.U16(&legacyKey))
        return r.failed ? kTnefUnreadable : kTnefNoSignature;

    ReadAttributes(r, message);
    if (r.failed) {
        FreeTnef(message);
        return kTnefUnreadable;
    }
    return kTnefRead;
}

void FreeTnef(TnefMessage* message) {
    if (!message) return;
    TrackedFree(message->TnefCorrelator);
    TrackedFree(message->Body);
    TnefAttachment* a = message->Attachments;
    while (a) {
        TnefAttachment* next = a->Next;
        TrackedFree(a->Title);
        TrackedFree(a);
        a = next;
    }
    *message = TnefMessage{};
}

int TNEFPonechat(const char* mailboxName) { return KeepTnef(mailboxName); }

}  // namespace rz
