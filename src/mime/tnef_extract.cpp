// tnef_extract.cpp - extraction of a TNEF part into attachments of the
// stored message (see tnef_extract.h).
//
// The stream's attachment data is copied from the temporary file in pieces
// of 4096 bytes, so memory does not grow with an attachment's size.  A file
// that cannot be written removes itself and gives kTnefWriteFailed; what was
// recorded before stays.
#include "mime/tnef_extract.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/header_reader.h"
#include "mime/part_names.h"
#include "mime/tnef.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/store_file.h"

namespace rz {

namespace {

// Releases the reader's record on every way out.
struct TnefHolder {
    TnefMessage message;
    ~TnefHolder() { FreeTnef(&message); }
};

// Owns one text from MakeShortName or MakeLongName until it has been copied into a std::string,
// and hands it to TrackedFree when the scope ends.
struct TextHolder {
    char* text = nullptr;
    ~TextHolder() { TrackedFree(text); }
};

// An explicit mailbox name wins. Otherwise the name is the folder that directly holds the message:
// a base of "mail/novak/0001" or "novak/0001" gives "novak". A base without a separator gives an
// empty string, which the caller takes as "do not keep whole".
std::string MailboxOf(const ParseContext& c) {
    if (!c.mailboxName.empty()) return c.mailboxName;
    std::string base = c.base;
    size_t slash = base.find_last_of("/\\");
    if (slash == std::string::npos) return std::string();
    std::string folder = base.substr(0, slash);
    size_t before = folder.find_last_of("/\\");
    return before == std::string::npos ? folder : folder.substr(before + 1);
}

// Writes bytes [offset, offset + size) of the plain file at source into the
// store file path (the message's cipher mode).  false when anything failed
// (the destination is then removed).
bool CopyRange(const char* source, long offset, long size, const std::string& path) {
    // The source is opened before the destination is created or truncated, so a source that cannot
    // be opened leaves an existing destination as it was.
    StoreFile in(kWriteKeySet, kModePlain, source, plat::kRdOnly | plat::kBinary);
    if (!in.ok()) return false;
    bool ok = true;
    {
        StoreFile out(kWriteKeySet, NewFileMode, path.c_str(),
                      plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        if (!out.ok()) return false;
        // A seek that lands elsewhere skips the copy loop, but control still reaches the close and
        // the removal below.
        if (SeekStoreFile(in.get(), offset) != offset) ok = false;
        char block[4096];
        long left = size;
        while (ok && left > 0) {
            // A size of 10000 is copied as 4096, 4096 and 1808 bytes. A short read counts as a
            // failure, because the range is expected to lie wholly in the file.
            unsigned piece = static_cast<unsigned>(left < 4096 ? left : 4096);
            int got = ReadStoreFile(in.get(), block, piece);
            if (got != static_cast<int>(piece)) {
                ok = false;
                break;
            }
            if (WriteStoreFile(out.get(), block, piece) != static_cast<int>(piece)) ok = false;
            left -= piece;
        }
        // The result of Close counts too, so an error that shows only at closing still removes the
        // file.
        if (out.Close() != 0) ok = false;
    }
    // The inner block has ended here, so the output object is gone before its file is removed.
    if (!ok) plat::Remove(path.c_str());
    return ok;
}

// Does for bytes in memory what CopyRange does for a range of a file: 5000 bytes go out as 4096
// and 904, and a failed file is removed. A length of 0 leaves an empty file and succeeds.
bool WriteBytes(const uint8_t* data, uint32_t length, const std::string& path) {
    bool ok;
    {
        StoreFile out(kWriteKeySet, NewFileMode, path.c_str(),
                      plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        if (!out.ok()) return false;
        ok = true;
        uint8_t block[4096];
        for (uint32_t at = 0; ok && at < length; at += 4096) {
            unsigned piece = length - at < 4096 ? length - at : 4096;
            std::memcpy(block, data + at, piece);  // the layer scrambles its buffer
            if (WriteStoreFile(out.get(), block, piece) != static_cast<int>(piece)) ok = false;
        }
        if (out.Close() != 0) ok = false;
    }
    if (!ok) plat::Remove(path.c_str());
    return ok;
}

}  // namespace

// The checks run in a fixed order: signature, correlation key, then keeping whole, then
// extraction. Dropping a stream is no error for the caller; only a failed write or a failed
// recording gives kTnefWriteFailed.
int ExtractTnefPart(ParseContext& c, const char* tempPath, const PtrList* enclosingHeaders, const char* prefix,
                    MimePartNode* node) {
    std::string mailbox = MailboxOf(c);
    int keep = mailbox.empty() ? 0 : TNEFPonechat(mailbox.c_str());
    DebugTrace(kTraceSteps, "    *MS-TNEF TNEFPonechat(%s)=%d\n", mailbox.c_str(), keep);

    TnefHolder tnef;
    // The stream is read even when it will be kept whole, because the checks below apply to kept
    // streams as well and the kept flags depend on whether it has attachments.
    int read = ReadTnef(tempPath, &tnef.message);
    DebugTrace(kTraceSteps, "    *MS-TNEF processing start res=%d, message=%d, files=%d\n", read,
               tnef.message.Body ? 1 : 0, tnef.message.Attachments ? 1 : 0);
    if (read != kTnefRead) return kTnefExtracted;

    // A stream without a key passes unchecked. A stream with one needs an equal header, compared
    // with regard to case; a missing header counts as a difference.
    if (tnef.message.TnefCorrelator) {
        DebugTrace(kTraceSteps, "    *MS-TNEF TnefMessage.TnefCorrelator found=%s\n", tnef.message.TnefCorrelator);
        const char* header = GetHeaderValue("X-MS-TNEF-Correlator", enclosingHeaders);
        if (header) DebugTrace(kTraceSteps, "    *MS-TNEF X-MS-TNEF-Correlator found=%s\n", header);
        if (!header || std::strcmp(header, tnef.message.TnefCorrelator) != 0) {
            DebugTrace(kTraceSteps, "    *MS-TNEF TnefMessage.TnefCorrelator a X-MS-TNEF-Correlator nesouhlasi!\n");
            return kTnefExtracted;
        }
    }

    std::string pfx = prefix ? prefix : "";
    if (keep) {
        std::string tnf = c.base + ".tnf";
        plat::FileStatus status;
        // A nonzero result is taken to mean that no .tnf exists yet. When one does exist, control
        // falls through to normal extraction, so a second TNEF part never overwrites the first one
        // kept.
        if (plat::Status(tnf.c_str(), &status) != 0) {
            if (node) node->Kind = kPartTnefKept;
            DebugTrace(kTraceSteps, "    *MS-TNEF Copying %s to %s\n", tempPath, tnf.c_str());
            plat::FileStatus source;
            long length = plat::Status(tempPath, &source) == 0 ? static_cast<long>(source.size) : 0;
            if (!CopyRange(tempPath, 0, length, tnf)) return kTnefWriteFailed;
            if (c.zas) {
                // The reference changes the flags byte inside the record itself. It is touched
                // only after the copy succeeded; a stream with attachments adds 0x08 and 0x04,
                // together 0x0C.
                uint8_t& flags = c.zas->bytes[zas::ContentFlags.offset];
                flags |= kContentTnefKept;
                if (tnef.message.Attachments) flags |= kContentTnefFiles;
            }
            return kTnefExtracted;
        }
    }

    // Streams that were dropped or kept whole do not get here and do not advance the number. A
    // counter going from 0 to 1 names the body DOPIS.TXT.1.
    ++c.tnefCounter;
    // The body carries no date in the reader's record, so it gets the present time; attachments
    // use their own ModifyDate.
    uint32_t now = PackedFromTimeT(plat::Now());
    if (tnef.message.Body) {
        DebugTrace(kTraceSteps, "    *MS-TNEF ma message body!\n");
        std::string path = AttachmentPath(c, c.attachmentCount);
        if (path.empty()) return kTnefExtracted;
        if (!WriteBytes(tnef.message.Body, tnef.message.BodyLength, path)) {
            LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), path.c_str());
            return kTnefWriteFailed;
        }
        char name[32];
        std::snprintf(name, sizeof name, "%s.%d", "DOPIS.TXT", c.tnefCounter);
        std::string display = pfx + name;
        // The file is written first and recorded second, so a failed recording is undone by
        // removing the file and no entry points to missing data.
        if (RecordAttachment(c, display.c_str(), display.c_str(), tnef.message.BodyLength, now) != 0) {
            plat::Remove(path.c_str());
            return kTnefWriteFailed;
        }
    }
    for (TnefAttachment* a = tnef.message.Attachments; a; a = a->Next) {
        bool titled = a->Title && *a->Title;
        // Only an entry with neither title nor data is skipped. A titled entry without data
        // becomes an empty file, and data without a title gets a made-up name below.
        if (!titled && a->DataSize == 0) continue;
        DebugTrace(kTraceSteps, "    *MS-TNEF attachment='%s'\n", titled ? a->Title : "");
        std::string path = AttachmentPath(c, c.attachmentCount);
        // An empty path ends the extraction without an error; what was recorded before stays.
        if (path.empty()) return kTnefExtracted;
        if (!CopyRange(tempPath, a->DataOffset, a->DataSize, path)) {
            LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), path.c_str());
            return kTnefWriteFailed;
        }
        std::string shortName, longName;
        if (titled) {
            TextHolder s, l;
            s.text = MakeShortName(a->Title);
            l.text = MakeLongName(a->Title);
            // The data file already exists at this point, so a failed name conversion has to
            // remove it.
            if (!s.text || !l.text) {
                plat::Remove(path.c_str());
                return kTnefWriteFailed;
            }
            shortName = s.text;
            // The folder prefix goes on the long name only; the short name stays bare, unlike the
            // body's names, which both carry it.
            longName = pfx + l.text;
        } else {
            char name[32];
            // At least four hexadecimal digits: an attachmentCount of 26 gives "file001A".
            std::snprintf(name, sizeof name, "file%4.4X", static_cast<unsigned>(c.attachmentCount));
            shortName = name;
            longName = name;
        }
        if (RecordAttachment(c, shortName.c_str(), longName.c_str(), static_cast<uint32_t>(a->DataSize),
                             a->ModifyDate) != 0) {
            plat::Remove(path.c_str());
            return kTnefWriteFailed;
        }
    }
    return kTnefExtracted;
}

}  // namespace rz
