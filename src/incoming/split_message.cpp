// split_message.cpp - see split_message.h.
#include "incoming/split_message.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/header_params.h"
#include "mime/header_reader.h"
#include "platform/files.h"
#include "post/queue_files.h"

namespace rz {

namespace {


// The header lines of the split message's own head that the pieces carry
// in their outer head too; the joined message takes them from the first
// piece's body, not from its outer head.
const char* const kInnerHeaders[] = {"MIME-VERSION",        "CONTENT-TYPE",
                                     "CONTENT-ID",          "CONTENT-DESCRIPTION",
                                     "CONTENT-DISPOSITION", "CONTENT-TRANSFER-ENCODING",
                                     "SUBJECT"};

// Blanks and tabs before the colon are trimmed from the name first, so "Subject " still matches. A
// null name becomes an empty string, which matches nothing in the table.
bool IsInnerHeader(const char* name) {
    std::string trimmed = name ? name : "";
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
    for (const char* h : kInnerHeaders)
        if (CompareNoCase(trimmed.c_str(), h) == 0) return true;
    return false;
}

// A D-file opened for reading, positioned after an optional "From " line,
// with its head read.
struct PieceReader {
    TrackedFile file;
    BufferedFile reader;
    PtrListPtr head;
    std::string fromLine;  // the envelope line, when there was one
    int status = 0;

    // On success the reader stands behind the head, and ReuniteSplitMessage relies on that to copy
    // the body straight from it. A false result means only that the file could not be opened; what
    // the head parser reported is left in status.
    bool Open(const std::string& path) {
        file = TrackedFile(path.c_str(), plat::kRdOnly | plat::kBinary);
        if (!file.valid()) return false;
        ReaderInitAt(&reader, 0, 0);  // just opened: at its start
        std::string first(kLineMax + 1, '\0');
        if (ReaderReadLine(file.get(), &first[0], &reader, kLineMax) && CompareNoCaseN(first.c_str(), "FROM ", 5) == 0)
            fromLine = first.c_str();
        else
            ReaderSeek(file.get(), &reader, 0);
        PtrList* list = nullptr;
        ParseHeaderFromFile(file.get(), &reader, &list, &status);
        head.reset(list);
        return true;
    }
};

std::string Param(const PtrList* head, const char* name) {
    TrackedText value;
    GetHeaderParam(head, "Content-type", name, value.Out());
    if (!value) return "";
    std::string text = value.get();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

bool FolderHasDataFiles(const std::string& folder) {
    FindRecord record;
    if (TrackedFindFirst((folder + "*.d").c_str(), &record) != 0) return false;
    TrackedFindClose(&record);
    return true;
}

}  // namespace

// The weights run 2, 3, 1 and repeat. For "abc" the sum is 97*2 + 98*3 + 99*1 = 587, or 024b in
// hexadecimal, giving the suffix "24b". A null or empty id gives "000".
void SplitFolderSuffix(const char* id, char* suffix) {
    uint32_t sum = 0;
    for (size_t i = 0; id && id[i]; ++i) {
        // Characters count as signed, so bytes from 0x80 up lower the sum. The mask keeps it
        // within 16 bits, which guarantees exactly four digits below.
        int c = static_cast<int8_t>(id[i]);
        sum = (sum + static_cast<uint32_t>(static_cast<int>((i + 1) % 3 + 1) * c)) & 0xFFFFu;
    }
    char digits[8];
    std::snprintf(digits, sizeof digits, "%4.4x", static_cast<unsigned>(sum));
    // Starting at the second digit, the four bytes are three digits and the terminator.
    std::memcpy(suffix, digits + 1, 4);
}

std::string SplitFolder(const char* suffix) {
    return std::string(InternetQueueFolder()) + "split." + suffix + "/";
}

// Walks the X-files, reads the parameters from the head of each matching D-file and collects the
// pieces by id. Different ids can share a folder because their suffixes can coincide, hence a list
// of sets rather than one.
std::vector<SplitSet> CheckSplitMessage(const char* suffix) {
    DebugTrace(kTraceSteps, "    *CheckSplitMessage vstup\n");
    std::vector<SplitSet> sets;
    std::string folder = SplitFolder(suffix);
    FindRecord record;
    for (int found = TrackedFindFirst((folder + "*.x").c_str(), &record); found == 0;
         found = TrackedFindNext(&record)) {
        if (record.data.attributes & plat::kAttrFolder) continue;
        std::string xFile = record.name;
        char dName[260] = "";
        GetDataFileNameOf((folder + xFile).c_str(), dName);
        if (!*dName) {
            DebugTrace(kTraceSteps, "%s", CZ("    *nepovedlo se z x dostat d file\n"));
            continue;
        }
        PieceReader piece;
        if (!piece.Open(folder + dName)) {
            DebugTrace(kTraceSteps, "%s", CZ("    *nepovedlo se otevřít\n"));
            continue;
        }
        std::string id = Param(piece.head.get(), "id"), number = Param(piece.head.get(), "number");
        DebugTrace(kTraceSteps, "    *-%s / %s id=%s  no=%s\n", xFile.c_str(), dName, id.c_str(), number.c_str());
        if (id.empty() || number.empty()) continue;
        // Text that is not a number converts to 0. Such a piece sorts to the front and is passed
        // over when joining, which starts at 1.
        SplitPiece p{xFile, dName, static_cast<uint16_t>(std::strtol(number.c_str(), nullptr, 10))};
        uint16_t total = static_cast<uint16_t>(std::strtol(Param(piece.head.get(), "total").c_str(), nullptr, 10));
        DebugTrace(kTraceSteps, "    *-total=%d\n", total);
        auto set = std::find_if(sets.begin(), sets.end(), [&](const SplitSet& s) { return s.id == id; });
        if (set == sets.end()) {
            sets.push_back(SplitSet{id, total, {}});
            set = sets.end() - 1;
        } else if (total != 0) {
            set->total = total;
        }
        // upper_bound places a piece behind those with an equal number, so the list stays sorted
        // whatever order the folder search delivers.
        auto at = std::upper_bound(set->pieces.begin(), set->pieces.end(), p.number,
                                   [](uint16_t n, const SplitPiece& q) { return n < q.number; });
        set->pieces.insert(at, p);
    }
    TrackedFindClose(&record);
    DebugTrace(kTraceSteps, "%s", CZ("    *CheckSplitMessage výstup\n"));
    return sets;
}

namespace {

// The joined pair's names in the queue: the first piece's own names, taken
// by exclusive creation; when one of them is taken there already, a pair
// of the own form gets fresh names (its D-file is named after its X-file),
// one of the UUCP form cannot (its X-file names its D-file) and waits for
// a later attempt.  Nothing of the queue is overwritten.
int ReserveJoinedPair(const std::string& folder, const SplitPiece& first, QueuePairReservation* pair) {
    int reserved = ReserveQueuePairNamed((InternetQueueFolder() + first.dFile).c_str(),
                                         (InternetQueueFolder() + first.xFile).c_str(), pair);
    if (reserved == kPairNamesTaken && IsOwnFormCommandFile((folder + first.xFile).c_str()))
        reserved = ReserveQueuePair(InternetQueueFolder(), kQueuePairEndings, pair);
    return reserved;
}

// The piece's X-file, byte for byte, into handle.
bool CopyCommandFile(const std::string& path, int handle) {
    TrackedFile in(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!in.valid()) return false;
    char buffer[16384];
    int n;
    while ((n = plat::Read(in.get(), buffer, sizeof buffer)) > 0)
        if (plat::Write(handle, buffer, static_cast<unsigned>(n)) != n) return false;
    return n == 0;
}

// The joined message's head: the first piece's envelope line, when it had
// one, and its header lines but the inner message's own (they come with the
// first piece's body).  false when a write failed.
bool WriteJoinedHead(const PieceReader& in, int output, BufferedFile* writer) {
    if (!in.fromLine.empty() && !WriterPutLine(output, in.fromLine.c_str(), writer)) return false;
    for (int i = 0; i < PtrListCount(in.head.get()); ++i) {
        const HeaderLine* line = HeaderAt(in.head.get(), i);
        if (IsInnerHeader(line->name)) continue;
        if (!WriteHeaderLine(line, output, writer)) return false;
    }
    return true;
}

// A piece's body line by line; a line longer than the line buffer (piece)
// is copied in pieces, so that nothing of it is lost.  false when a write
// failed.
bool CopyPieceBody(PieceReader& in, int output, BufferedFile* writer, std::string& piece) {
    bool ended = true;
    while (ReaderReadLinePiece(in.file.get(), &piece[0], &in.reader, kLineMax, &ended)) {
        bool ok = ended ? WriterPutLine(output, piece.c_str(), writer)
                        : WriterPutText(output, piece.c_str(), writer) == static_cast<int>(std::strlen(piece.c_str()));
        if (!ok || writer->error) return false;
    }
    return true;
}

// The pieces and, when no other set is left in it, the split folder.
void RemovePieces(const std::string& folder, const SplitSet& set) {
    for (const SplitPiece& p : set.pieces) {
        plat::Remove((folder + p.dFile).c_str());
        plat::Remove((folder + p.xFile).c_str());
    }
    if (!FolderHasDataFiles(folder)) {
        DebugTrace(kTraceSteps, CZ("    *mažu adresář %s\n"), folder.c_str());
        plat::RemoveFolder(folder.c_str());
    }
}

// Makes the joined pair one of the queue: the D-file finished, then the
// first piece's X-file (at xSource) copied as its X-file, which is removed
// from the split folder.  kReuniteJoined, kReuniteIncomplete or
// kReuniteXFileNotCopied.
int CompleteJoinedPair(QueuePairReservation* pair, const std::string& xSource) {
    std::string dataPath = pair->dataPath();
    if (!pair->FinishData(false)) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), dataPath.c_str());
        return kReuniteIncomplete;
    }
    // The X-file last: it makes the joined D-file a pair of the queue.
    std::string xTarget = pair->commandPath();
    if (!pair->Complete([&](int handle) { return CopyCommandFile(xSource, handle); }, false)) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), xTarget.c_str());
        return kReuniteXFileNotCopied;
    }
    plat::Remove(xSource.c_str());
    LogText("\n");
    char dName[kPathSize], xName[kPathSize];
    FileName(dName, dataPath.c_str());
    FileName(xName, xTarget.c_str());
    LogText(CZ("Kompletací MIME částí byla vytvořena zásilka %s / %s.\n"), dName, xName);
    return kReuniteJoined;
}
}  // namespace

int ReuniteSplitMessage(const char* suffix, const SplitSet& set) {
    DebugTrace(kTraceSteps, "    *Reuniting splitted message ID=%s\n", set.id.c_str());
    std::string folder = SplitFolder(suffix);
    std::string xFileName;  // the first piece's X-file in the split folder
    // The joined pair; until it is complete, leaving removes both its files.
    QueuePairReservation pair;
    BufferedFile writer;
    auto writeFailed = [&]() {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), pair.dataPath().c_str());
        pair.Discard();
        return kReuniteIncomplete;
    };
    int expected = 1;
    std::string piece(kLineMax + 1, '\0');
    for (const SplitPiece& p : set.pieces) {
        DebugTrace(kTraceSteps, "    *part.no.=%d\n", p.number);
        if (p.number != expected) {
            DebugTrace(kTraceSteps, "    *but expected was=%d\n", expected);
            continue;
        }
        PieceReader in;
        std::string inPath = folder + p.dFile;
        if (!in.Open(inPath)) {
            LogText(CZ("Chyba %d při otevření souboru '%s'.\n"), errno, inPath.c_str());
            pair.Discard();
            return kReunitePieceUnreadable;
        }
        if (expected == 1) {
            xFileName = p.xFile;
            if (ReserveJoinedPair(folder, p, &pair) != kPairReserved) {
                LogText(CZ("Chyba při založení souboru '%s'.\n"), (InternetQueueFolder() + p.dFile).c_str());
                return kReuniteCannotCreate;
            }
            WriterInit(&writer, 0, 0);
            if (!WriteJoinedHead(in, pair.dataHandle(), &writer)) return writeFailed();
        }
        if (!CopyPieceBody(in, pair.dataHandle(), &writer, piece)) return writeFailed();
        ++expected;
    }
    if (!pair.reserved()) return kReuniteIncomplete;
    if (!WriterFlush(pair.dataHandle(), &writer)) return writeFailed();
    if (expected != set.total + 1) {
        pair.Discard();
        return kReuniteIncomplete;
    }
    int completed = CompleteJoinedPair(&pair, folder + xFileName);
    if (completed != kReuniteJoined) return completed;
    RemovePieces(folder, set);
    return kReuniteJoined;
}

void ProcessSplitMessage(const char* suffix, bool* restart) {
    DebugTrace(kTraceSteps, "    *ProcessSplitMessage vstup\n");
    DebugTrace(kTraceSteps, "    *check splitted messages in split.%s\n", suffix);
    // The sets are complete before the first join, so deleting files does not disturb the folder
    // search.
    for (const SplitSet& set : CheckSplitMessage(suffix)) {
        DebugTrace(kTraceSteps, "    * found: id=%s parts: %d of %d\n", set.id.c_str(),
                   static_cast<int>(set.pieces.size()), set.total);
        // This is only a quick test, since duplicates count too: 1, 1, 2 of 3 passes here and is
        // turned down by ReuniteSplitMessage.
        if (set.total == 0 || set.pieces.size() < set.total) continue;
        DebugTrace(kTraceSteps, "    *=>ready to process\n");
        // The flag is only ever raised, so the caller must initialise it; null is accepted.
        if (ReuniteSplitMessage(suffix, set) == kReuniteJoined && restart) *restart = true;
    }
    DebugTrace(kTraceSteps, "%s", CZ("    *ProcessSplitMessage výstup\n"));
}

}  // namespace rz
