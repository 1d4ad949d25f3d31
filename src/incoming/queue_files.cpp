// queue_files.cpp - the incoming queue folder and the X-file/D-file pair.
//
// See queue_files.h.  The folder is decided once per entry point and created
// with its parents; the X-file readers here never fail: an unreadable or
// foreign X-file yields an empty D-file name.
#include "incoming/queue_files.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/config.h"

namespace rz {

char IncomingQueueFolder[260];
bool IncomingQueueReady = false;

namespace {

// Reads one line of at most limit characters from handle into line; the rest
// of a longer line is dropped.  The line end (LF, with any CR before it) is
// not kept.  false at the end of the file with nothing read.
bool ReadLimitedLine(int handle, char* line, size_t limit) {
    size_t n = 0;
    bool any = false;
    char c;
    while (plat::Read(handle, &c, 1) == 1) {
        any = true;
        if (c == '\n') break;
        if (n < limit) line[n++] = c;
    }
    line[n] = 0;
    if (n > 0 && line[n - 1] == '\r') line[n - 1] = 0;
    return any;
}

// Characters of an X-file field up to its first line break.
int FieldLength(const char* field) {
    return field ? static_cast<int>(std::strcspn(field, "\r\n")) : 0;
}

}  // namespace

int SetUpIncomingQueue(const char* folder) {
    IncomingQueueReady = false;
    char wanted[kPathSize] = "";
    if (folder != nullptr && folder[0] != 0) {
        NormalisedFolder(wanted, folder);
    } else if (Config != nullptr) {
        char stored[kPathSize];
        PascalToC(stored, Config->bytes + poc::StoredMailServerFolder.offset);
        if (stored[0] != 0) {
            NormalisedFolder(wanted, stored);
            RemoveBackslash(wanted);
            // A name too long for "internet" is no queue (never the mail
            // server folder itself).
            if (std::strlen(wanted) + 10 < kPathSize) std::strcat(wanted, "/internet/");
            else wanted[0] = 0;
        }
    }
    std::snprintf(IncomingQueueFolder, sizeof IncomingQueueFolder, "%s", wanted);
    if (wanted[0] == 0 || MakeFolders(wanted) != 0 || !FolderExists(wanted)) {
        LogText("%s", CZ("Chyba: Adresář s frontou Internet zásilek\n"));
        LogText(CZ("       '%s' neexistuje a nelze založit.\n"), wanted);
        return 3;
    }
    IncomingQueueReady = true;
    return 0;
}

void GetDataFileName(int handle, char* name, const char* xFileName, const char* uucpNodeName) {
    name[0] = 0;
    if (handle < 0) return;
    char line[256];
    if (plat::Seek(handle, 0, SEEK_SET) < 0) return;
    if (!ReadLimitedLine(handle, line, 255)) return;
    if (std::strcmp(line, "XFILE") == 0) {
        char bare[kPathSize];
        FileName(bare, xFileName);
        size_t n = std::strlen(bare);
        if (n == 0) return;
        bare[n - 1] = 'd';
        std::snprintf(name, kPathSize, "%s", bare);
        return;
    }
    // A UUCP X-file names its data file on an "F D.<node><name>" line.
    while (line[0] != 'F' && line[0] != 'f') {
        if (!ReadLimitedLine(handle, line, 255)) return;
    }
    char reference[256];
    std::snprintf(reference, sizeof reference, "%s", line);
    DeleteChars(reference, 0, 4);
    Trim(reference);
    char node[65] = "";
    if (uucpNodeName == nullptr && InetConfig != nullptr)
        std::snprintf(node, sizeof node, "%.*s", static_cast<int>(inet::UucpNodeName.width),
                      UucpNodeName(InetConfig));
    else if (uucpNodeName != nullptr)
        std::snprintf(node, sizeof node, "%s", uucpNodeName);
    uucpNodeName = node;
    if (uucpNodeName[0] != 0) {
        size_t k = std::strlen(uucpNodeName);
        if (std::strlen(reference) >= k && CompareNoCaseN(reference, uucpNodeName, k) == 0)
            DeleteChars(reference, 0, k);
    }
    if (std::strlen(reference) > 7) reference[7] = 0;
    size_t n = std::strlen(reference);
    if (n == 0) return;  // nothing left to name the file by
    // The case mask keeps a case-sensitive UUCP name distinct on a file
    // system that ignores case: one bit per lowercase letter among the last
    // four characters (all of them when fewer).
    unsigned mask = 0;
    for (size_t i = n >= 4 ? n - 4 : 0; i < n; ++i) {
        mask <<= 1;
        if (reference[i] >= 'a' && reference[i] <= 'z') mask += 1;
    }
    std::snprintf(name, kPathSize, "%x%s.d", mask, reference);
}

void GetDataFileNameOf(const char* xFilePath, char* name, const char* uucpNodeName) {
    name[0] = 0;
    int handle = TrackedOpen(xFilePath, plat::kRdOnly | plat::kBinary);
    if (handle < 0) return;
    GetDataFileName(handle, name, xFilePath, uucpNodeName);
    TrackedClose(handle);
}

void XFileNameFor(const char* dFilePath, char* xFilePath, size_t capacity) {
    std::snprintf(xFilePath, capacity, "%s", dFilePath);
    size_t n = std::strlen(xFilePath);
    if (n > 0) xFilePath[n - 1] = 'x';
}

int OpenCommandFile(const char* xFilePath, const char* field1, const char* field2) {
    std::string text = "XFILE\nP ";
    text.append(field1 ? field1 : "", FieldLength(field1));
    text += ' ';
    text.append(field2 ? field2 : "", FieldLength(field2));
    text += '\n';
    int length = static_cast<int>(text.size());
    int handle = TrackedOpen(xFilePath, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kText);
    if (handle < 0) return -1;
    if (plat::Write(handle, text.data(), static_cast<unsigned>(length)) != length) {
        TrackedClose(handle);
        plat::Remove(xFilePath);
        return -1;
    }
    return handle;
}

int CloseCommandFile(int handle, bool sync) {
    bool ok = !sync || plat::Sync(handle) == 0;
    if (TrackedClose(handle) != 0) ok = false;
    return ok ? 0 : -1;
}

int WriteCommandFile(const char* xFilePath, const char* field1, const char* field2, bool sync) {
    int handle = OpenCommandFile(xFilePath, field1, field2);
    if (handle < 0) return -1;
    if (CloseCommandFile(handle, sync) != 0) {
        plat::Remove(xFilePath);
        return -1;
    }
    return 0;
}

}  // namespace rz
