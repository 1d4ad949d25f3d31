// message_identity.cpp - reading sender, subject, date and identity from a
// message file (see message_identity.h).
#include "pop3/message_identity.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/diag.h"
#include "common/text.h"
#include "mime/buffered_file.h"
#include "mime/encoded_words.h"
#include "mime/header_reader.h"
#include "platform/files.h"
#include "pop3/header_crc.h"

namespace rz {

namespace {

// The headers whose values make the identity of a message without a
// Message-ID, in the order they enter the CRC.
constexpr const char* kIdentityHeaders[] = {
    "From", "To", "Date", "Reply-To", "Subject", "Mime-Version", "Content-Type", "Approved-By", "Sender",
};

// The header value decoded from encoded words; the plain value when decoding
// gives nothing.  Null only when memory ran out.
char* DecodedValue(const char* value) {
    TrackedText decoded(DecodeHeaderText(value));
    if (decoded && decoded.get()[0] != 0) return decoded.release();
    decoded.reset();
    return TrackedStrDup(value);
}

// Runs before anything can fail, so an early return leaves null texts and a zero date. Each
// pointer is tested because callers may pass null for what they do not want.
void ClearOutputs(char** fromOut, char** subjectOut, uint32_t* dateOut, char** identityOut) {
    if (fromOut) *fromOut = nullptr;
    if (subjectOut) *subjectOut = nullptr;
    if (identityOut) *identityOut = nullptr;
    if (dateOut) *dateOut = 0;
}

// What the outputs are made of, from a parsed head (see the header).
int InfoFromHead(const PtrList* list, char** fromOut, char** subjectOut, uint32_t* dateOut, char** identityOut) {
    // Declared so that they are released as from, subject, identity.
    TrackedText identity;
    TrackedText subject;
    TrackedText from;
    uint32_t date = 0;
    if (PtrListCount(list) == 0) return kInfoNoHead;

    bool memory = true;
    if (const char* v = GetHeaderValue("Message-id", list)) {
        identity.reset(TrackedStrDup(v));
        memory = bool(identity);
    }
    if (memory) {
        const char* v = GetHeaderValue("Subject", list);
        subject.reset(v ? DecodedValue(v) : TrackedStrDup(""));
        memory = bool(subject);
    }
    if (memory) {
        const char* v = GetHeaderValue("From", list);
        if (v == nullptr) v = GetHeaderValue("Sender", list);
        from.reset(DecodedValue(v ? v : "?"));
        memory = bool(from);
    }
    if (memory) {
        if (const char* v = GetHeaderValue("Date", list)) {
            date = ParseRfc822Date(v);
        } else if (const char* received = GetHeaderValue("Received", list)) {
            const char* semicolon = std::strrchr(received, ';');
            if (semicolon != nullptr) date = ParseRfc822Date(semicolon + 1);
            DebugTrace(kTraceSteps,
                       "    *GetRfc822MessageInfo Date header is missing from message - using Received "
                       "header: %lX\n",
                       static_cast<unsigned long>(date));
        }
    }
    if (memory && identity == nullptr) {
        uint32_t crc = kHeaderCrcStart;
        for (const char* name : kIdentityHeaders) {
            int index = FindHeader(name, list);
            if (index < 0) continue;
            const HeaderLine* h = HeaderAt(list, index);
            if (h->value != nullptr) crc = HeaderCrcUpdate(crc, h->value, h->valueLength);
        }
        char text[48];
        std::snprintf(text, sizeof text, "%s%8.8X", kHeadersCrcPrefix, static_cast<unsigned>(crc));
        identity.reset(TrackedStrDup(text));
        memory = bool(identity);
    }
    if (!memory) return kInfoNoMemory;
    if (fromOut) *fromOut = from.release();
    if (subjectOut) *subjectOut = subject.release();
    if (identityOut) *identityOut = identity.release();
    if (dateOut) *dateOut = date;
    return kInfoOk;
}

}  // namespace

int GetRfc822MessageInfo(const char* file, char** fromOut, char** subjectOut, uint32_t* dateOut,
                         char** identityOut) {
    ClearOutputs(fromOut, subjectOut, dateOut, identityOut);
    TrackedFile handle(file, plat::kRdOnly | plat::kBinary);
    if (!handle.valid()) return kInfoCannotOpen;
    auto reader = std::make_unique<BufferedFile>();
    ReaderInit(reader.get(), 0);
    {
        auto line = std::make_unique<char[]>(kLineMax + 1);
        if (ReaderReadLine(handle.get(), line.get(), reader.get(), kLineMax) == 0 ||
            CompareNoCaseN(line.get(), "FROM ", 5) != 0)
            ReaderSeek(handle.get(), reader.get(), 0);
    }
    PtrList* list = nullptr;
    int status = 0;
    ParseHeaderFromFile(handle.get(), reader.get(), &list, &status);
    PtrListPtr head(list);
    return InfoFromHead(list, fromOut, subjectOut, dateOut, identityOut);
}

int GetRfc822MessageInfoFromText(const char* text, size_t length, char** fromOut, char** subjectOut,
                                 uint32_t* dateOut, char** identityOut) {
    ClearOutputs(fromOut, subjectOut, dateOut, identityOut);
    if (length > UINT32_MAX) return kInfoCannotOpen;
    // The same line rules and steps as the file form: what the file's
    // reader would give, given the same bytes.
    MemoryText reader;
    MemReaderInit(&reader, static_cast<uint32_t>(length));
    {
        auto line = std::make_unique<char[]>(kLineMax + 1);
        if (MemReadLine(text, line.get(), &reader, kLineMax) == 0 || CompareNoCaseN(line.get(), "FROM ", 5) != 0)
            MemReaderInit(&reader, static_cast<uint32_t>(length));
    }
    PtrList* list = nullptr;
    int status = 0;
    ParseHeaderFromMemory(text, &reader, &list, &status);
    PtrListPtr head(list);
    return InfoFromHead(list, fromOut, subjectOut, dateOut, identityOut);
}

}  // namespace rz
