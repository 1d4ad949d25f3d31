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
#include "mime/charsets.h"
#include "mime/header_reader.h"
#include "mime/part_names.h"
#include "mime/tnef.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/store_file.h"

namespace rz {

namespace {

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
bool CopyRange(const StoreCipher& cipher, const char* source, long offset, long size, const std::string& path) {
    StoreFile in(StoreCipher{}, source, plat::kRdOnly | plat::kBinary);
    if (!in.ok()) return false;
    bool ok = true;
    {
        StoreFile out(cipher, path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        if (!out.ok()) return false;
        if (SeekStoreFile(in.get(), offset) != offset) ok = false;
        char block[4096];
        long left = size;
        while (ok && left > 0) {
            unsigned piece = static_cast<unsigned>(left < 4096 ? left : 4096);
            int got = ReadStoreFile(in.get(), block, piece);
            if (got != static_cast<int>(piece)) {
                ok = false;
                break;
            }
            if (WriteStoreFile(out.get(), block, piece) != static_cast<int>(piece)) ok = false;
            left -= piece;
        }
        if (out.Close() != 0) ok = false;
    }
    if (!ok) plat::Remove(path.c_str());
    return ok;
}

bool WriteBytes(const StoreCipher& cipher, const uint8_t* data, uint32_t length, const std::string& path) {
    bool ok;
    {
        StoreFile out(cipher, path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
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

// The MIME name of a Windows code page, for the character conversion; null
// for one without a name known here.
const char* CodePageCharset(uint32_t codePage, char* buffer, size_t size) {
    struct Named {
        uint32_t page;
        const char* name;
    };
    static const Named kNames[] = {
        {65001, "UTF-8"},      {20127, "US-ASCII"},   {28591, "ISO-8859-1"}, {20866, "KOI8-R"},
        {21866, "KOI8-U"},     {932, "SHIFT_JIS"},    {936, "GBK"},          {949, "CP949"},
        {950, "BIG5"},         {10000, "MACINTOSH"},  {54936, "GB18030"},    {65000, "UTF-7"},
    };
    for (const Named& n : kNames)
        if (n.page == codePage) return n.name;
    if (codePage >= 28593 && codePage <= 28606) {
        std::snprintf(buffer, size, "ISO-8859-%u", static_cast<unsigned>(codePage - 28590));
        return buffer;
    }
    if (codePage == 874 || (codePage >= 1251 && codePage <= 1258)) {
        std::snprintf(buffer, size, "WINDOWS-%u", static_cast<unsigned>(codePage));
        return buffer;
    }
    if (codePage >= 437 && codePage <= 869) {
        std::snprintf(buffer, size, "CP%u", static_cast<unsigned>(codePage));
        return buffer;
    }
    return nullptr;
}

// A title as the sender's program wrote it, in the stream's code page, into
// the store charset in place: Windows-1250 (also when the stream names no
// code page) and ISO-8859-2 through their tables, code page 852 as it is,
// any other code page by character where the charset converters know it.
// A code page they do not know is read as Windows-1250, the senders' usual
// one here.
void TitleToStore(char* title, uint32_t codePage) {
    if (!title || codePage == 852) return;
    if (codePage == 28592) {
        ToStoreFromIso2(title);
        return;
    }
    if (codePage != 0 && codePage != 1250) {
        char buffer[24];
        const char* charset = CodePageCharset(codePage, buffer, sizeof buffer);
        int kind = charset ? CharsetToUnicodeKind(charset) : kUnicodeNone;
        if (kind != kUnicodeNone) {
            ConvertUnicodeTextToStore(kind, title, std::strlen(title));
            return;
        }
        if (CharsetToConversionMode(charset ? charset : "") == kConvertIso2) {
            ToStoreFromIso2(title);
            return;
        }
    }
    ToStoreFromCp1250(title);
}

// The part itself as an ordinary attachment, byte for byte, under the
// part's file name or "winmail.dat": for a stream that is not TNEF, one
// whose correlation key belongs to another message, and one that yields
// nothing (a body in RTF only, attachments without data), so that the part
// never vanishes.  kTnefExtracted, kTnefWriteFailed or kTnefReadFailed.
int KeepPartAsAttachment(ParseContext& c, const char* tempPath, const char* prefix, MimePartNode* node) {
    std::string path = AttachmentPath(c, c.attachmentCount);
    if (path.empty()) return kTnefExtracted;
    plat::FileStatus source;
    if (plat::Status(tempPath, &source) != 0) return kTnefReadFailed;
    long length = static_cast<long>(source.size);
    DebugTrace(kTraceSteps, "    *MS-TNEF nothing extracted, part kept as '%s'\n", path.c_str());
    if (!CopyRange(c.cipher, tempPath, 0, length, path)) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), path.c_str());
        return kTnefWriteFailed;
    }
    const char* fileName = node && node->FileName && *node->FileName ? node->FileName : "winmail.dat";
    TrackedText s(MakeShortName(fileName));
    TrackedText l(MakeLongName(fileName));
    if (!s || !l) {
        plat::Remove(path.c_str());
        return kTnefWriteFailed;
    }
    std::string pfx = prefix ? prefix : "";
    std::string shortName = pfx + (*s.get() ? s.get() : "WINMAIL.DAT");
    std::string longName = pfx + (*l.get() ? l.get() : "winmail.dat");
    int32_t index = -1;
    if (RecordAttachment(c, shortName.c_str(), longName.c_str(), static_cast<uint32_t>(length),
                         PackedFromTimeT(plat::Now()), &index) != 0) {
        plat::Remove(path.c_str());
        return kTnefWriteFailed;
    }
    if (node) {
        node->Kind = kPartAttachment;
        node->AttachmentIndex = index;
    }
    return kTnefExtracted;
}

// Whether the stream belongs to the enclosing message: a stream without a
// correlation key does; one with a key only when the enclosing part's
// X-MS-TNEF-Correlator is the same text.
bool CorrelatorMatches(const TnefMessage& message, const PtrList* enclosingHeaders) {
    if (!message.TnefCorrelator) return true;
    DebugTrace(kTraceSteps, "    *MS-TNEF TnefMessage.TnefCorrelator found=%s\n", message.TnefCorrelator);
    const char* header = GetHeaderValue("X-MS-TNEF-Correlator", enclosingHeaders);
    if (header) DebugTrace(kTraceSteps, "    *MS-TNEF X-MS-TNEF-Correlator found=%s\n", header);
    if (!header || std::strcmp(header, message.TnefCorrelator) != 0) {
        DebugTrace(kTraceSteps, "    *MS-TNEF TnefMessage.TnefCorrelator a X-MS-TNEF-Correlator nesouhlasi!\n");
        return false;
    }
    return true;
}

// For a mailbox that keeps TNEF files whole: copies the stream to base +
// ".tnf" unless that file exists already (a second TNEF part of the message
// is then extracted).  false when the stream is not kept whole; otherwise
// true with the result in *result.
bool KeepStreamWhole(ParseContext& c, const char* tempPath, const TnefMessage& message, MimePartNode* node,
                     int* result) {
    std::string tnf = c.base + ".tnf";
    plat::FileStatus status;
    if (plat::Status(tnf.c_str(), &status) == 0) return false;
    if (node) node->Kind = kPartTnefKept;
    DebugTrace(kTraceSteps, "    *MS-TNEF Copying %s to %s\n", tempPath, tnf.c_str());
    plat::FileStatus source;
    if (plat::Status(tempPath, &source) != 0) {
        *result = kTnefReadFailed;
        return true;
    }
    if (!CopyRange(c.cipher, tempPath, 0, static_cast<long>(source.size), tnf)) {
        *result = kTnefWriteFailed;
        return true;
    }
    if (c.zas) {
        uint8_t& flags = c.zas->bytes[zas::ContentFlags.offset];
        flags |= kContentTnefKept;
        if (message.Attachments) flags |= kContentTnefFiles;
    }
    *result = kTnefExtracted;
    return true;
}

// What writing one piece of the stream (its message text or an attached
// file) came to: written or skipped; no attachment place left (extraction
// ends there, what was written stays); a file or the list not written (the
// piece's file is removed).
enum class PieceResult { kWritten, kNoPlace, kWriteFailed };

// The stream's message text as attachment "DOPIS.TXT.<n>".
PieceResult WriteMessageText(ParseContext& c, const TnefMessage& message, const std::string& pfx, uint32_t now) {
    DebugTrace(kTraceSteps, "    *MS-TNEF ma message body!\n");
    std::string path = AttachmentPath(c, c.attachmentCount);
    if (path.empty()) return PieceResult::kNoPlace;
    if (!WriteBytes(c.cipher, message.Body, message.BodyLength, path)) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), path.c_str());
        return PieceResult::kWriteFailed;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%s.%d", "DOPIS.TXT", c.tnefCounter);
    std::string display = pfx + name;
    if (RecordAttachment(c, display.c_str(), display.c_str(), message.BodyLength, now) != 0) {
        plat::Remove(path.c_str());
        return PieceResult::kWriteFailed;
    }
    return PieceResult::kWritten;
}

// One attached file of the stream under its title, or "file%04X" without
// one; a file with neither title nor data is skipped.
PieceResult WriteAttachedFile(ParseContext& c, const char* tempPath, TnefAttachment* a, uint32_t codePage,
                              const std::string& pfx) {
    bool titled = a->Title && *a->Title;
    if (!titled && a->DataSize == 0) return PieceResult::kWritten;
    DebugTrace(kTraceSteps, "    *MS-TNEF attachment='%s'\n", titled ? a->Title : "");
    std::string path = AttachmentPath(c, c.attachmentCount);
    if (path.empty()) return PieceResult::kNoPlace;
    if (!CopyRange(c.cipher, tempPath, a->DataOffset, a->DataSize, path)) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), path.c_str());
        return PieceResult::kWriteFailed;
    }
    std::string shortName, longName;
    if (titled) {
        TitleToStore(a->Title, codePage);
        TrackedText s(MakeShortName(a->Title));
        TrackedText l(MakeLongName(a->Title));
        if (!s || !l) {
            plat::Remove(path.c_str());
            return PieceResult::kWriteFailed;
        }
        shortName = s.get();
        longName = pfx + l.get();
    } else {
        char name[32];
        std::snprintf(name, sizeof name, "file%4.4X", static_cast<unsigned>(c.attachmentCount));
        shortName = name;
        longName = name;
    }
    if (RecordAttachment(c, shortName.c_str(), longName.c_str(), static_cast<uint32_t>(a->DataSize),
                         a->ModifyDate) != 0) {
        plat::Remove(path.c_str());
        return PieceResult::kWriteFailed;
    }
    return PieceResult::kWritten;
}

}  // namespace

int ExtractTnefPart(ParseContext& c, const char* tempPath, const PtrList* enclosingHeaders, const char* prefix,
                    MimePartNode* node) {
    std::string mailbox = MailboxOf(c);
    int keep = mailbox.empty() ? 0 : TNEFPonechat(mailbox.c_str());
    DebugTrace(kTraceSteps, "    *MS-TNEF TNEFPonechat(%s)=%d\n", mailbox.c_str(), keep);

    HeldTnef tnef;
    int read = ReadTnef(tempPath, &tnef.message);
    DebugTrace(kTraceSteps, "    *MS-TNEF processing start res=%d, message=%d, files=%d\n", read,
               tnef.message.Body ? 1 : 0, tnef.message.Attachments ? 1 : 0);
    if (read == kTnefUnreadable) return kTnefReadFailed;
    if (read != kTnefRead) return KeepPartAsAttachment(c, tempPath, prefix, node);
    if (!CorrelatorMatches(tnef.message, enclosingHeaders)) return KeepPartAsAttachment(c, tempPath, prefix, node);
    int kept = kTnefExtracted;
    if (keep && KeepStreamWhole(c, tempPath, tnef.message, node, &kept)) return kept;

    std::string pfx = prefix ? prefix : "";
    int32_t before = c.attachmentCount;
    ++c.tnefCounter;
    uint32_t now = PackedFromTimeT(plat::Now());
    PieceResult r = PieceResult::kWritten;
    if (tnef.message.Body) r = WriteMessageText(c, tnef.message, pfx, now);
    for (TnefAttachment* a = tnef.message.Attachments; a && r == PieceResult::kWritten; a = a->Next)
        r = WriteAttachedFile(c, tempPath, a, tnef.message.OemCodepage, pfx);
    if (r == PieceResult::kNoPlace) return kTnefExtracted;
    if (r == PieceResult::kWriteFailed) return kTnefWriteFailed;
    if (c.attachmentCount == before) {
        // Nothing came out: the stream is given to the user as it is.
        --c.tnefCounter;
        return KeepPartAsAttachment(c, tempPath, prefix, node);
    }
    return kTnefExtracted;
}

}  // namespace rz
