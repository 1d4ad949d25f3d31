// archive_command.cpp - "rivezode archive": lists the parts of the post
// office's archive with every stored file, and restores the files of one
// archived message, through the module's own archive reader and explode
// decoder.
//
// Records are scrambled with the post office's store key; --system-folder
// names the folder of kelt.emi that holds it (without it the key is taken
// as empty).  A message's header record is judged by its size alone (its
// checksum field is not kept by every writer).  Exit status: 0 success, 1 a
// record is damaged or fails its CRC check, 64 bad options, 66 the archive,
// the day, the configuration or the message cannot be found, 73 an output
// file cannot be written.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "exit_codes.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "store/archive.h"
#include "store/archive_format.h"
#include "store/archive_reader.h"
#include "store/config.h"

namespace {

using cli::kExitDamaged;
using cli::kExitUsage;
using cli::kExitNoInput;
using cli::kExitCannotCreate;

// What Parse read from the command line, handed on to MakeConfig, List and Extract. The have flags
// are needed because zero is a possible message number, so the value alone can't tell "not given"
// from "given as 0".
struct Options {
    std::string action;
    std::string archiveFolder;
    std::string systemFolder;
    std::string outFolder;
    bool haveDate = false;
    uint16_t date = 0;
    // Zero can stand for every part because Parse stores only letters that passed its range check.
    char part = 0;          // 0: every part
    bool haveMessage = false;
    uint32_t message = 0;
};

// Packs a date as year since 1980 in the top seven bits, then four bits of month and five of day.
// 2024-03-05 gives 44<<9 | 3<<5 | 5 = 22629 (0x5865). *date is written only on success.
bool ParseDate(const char* text, uint16_t* date) {
    int y, m, d;
    char tail;
    // The extra %c catches trailing text: "2024-03-05x" converts four items and is refused, while
    // a clean date converts exactly three.
    if (std::sscanf(text, "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
    // 2107 is 1980 + 127, the last year seven bits can hold. The day is checked against 31
    // whatever the month.
    if (y < 1980 || y > 2107 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    *date = static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
    return true;
}

// The reverse of ParseDate's packing: 22629 gives back 2024-03-05. The year can't pass 2107, so
// the text takes ten characters and fits the buffer.
std::string DateText(uint16_t date) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31);
    return b;
}

// Ids that tie the rows of Parse's option table to the cases of its switch.
enum ArchiveOption { kOptDate, kOptPart, kOptMessage, kOptOut, kOptSystemFolder };

// Returns the refusal code so that Parse can print the reason and leave in one statement;
// RunArchive turns that code into exit status 64.
int Usage(const std::string& why) {
    std::fprintf(stderr, "rivezode archive: %s (rivezode archive --help)\n", why.c_str());
    return cli::kCommandLineRefused;
}

// The action, ARCHIVEFOLDER and the options: kCommandLineOk,
// kCommandLineHelp or kCommandLineRefused (after the reason on stderr).
int Parse(int argc, char** argv, Options* o) {
    if (argc < 2) return Usage("missing action (ls, extract)");
    o->action = argv[1];
    if (o->action != "ls" && o->action != "extract")
        return Usage("unknown action '" + o->action + "'");
    bool extract = o->action == "extract";
    std::vector<cli::OptionSpec> table = {
        {kOptDate, "date", 0, true, false},
        {kOptPart, "part", 0, true, false},
        {kOptSystemFolder, "system-folder", 0, true, false},
    };
    // These two rows exist for extract alone, so ls refuses --message and --out as unknown
    // options, with the text " for ls" added from the context.
    if (extract) {
        table.push_back({kOptMessage, "message", 0, true, false});
        table.push_back({kOptOut, "out", 0, true, false});
    }
    std::string context = " for " + o->action;
    cli::CommandLineRules rules;
    rules.who = "rivezode archive";
    rules.hint = " (rivezode archive --help)";
    // rules keeps only a pointer, so context must stay alive and unchanged until ParseCommandLine
    // has returned.
    rules.context = context.c_str();
    cli::CommandLine line;
    // Shifted by one word so that the action sits where getopt_long expects the program's name and
    // is not taken for an operand.
    int parsed = cli::ParseCommandLine(argc - 1, argv + 1, table, rules, &line);
    // Help and refusal both leave here; for a refusal the reason has already been printed.
    if (parsed != cli::kCommandLineOk) return parsed;
    if (line.operands.empty()) return Usage(o->action + " needs an ARCHIVEFOLDER");
    if (line.operands.size() > 1) return Usage("unexpected argument '" + line.operands[1] + "'");
    o->archiveFolder = line.operands[0];
    for (const auto& given : line.options) {
        const std::string& v = given.value;
        switch (given.id) {
        case kOptDate:
            if (!ParseDate(v.c_str(), &o->date)) return Usage("--date wants YYYY-MM-DD");
            o->haveDate = true;
            break;
        case kOptPart: {
            // The cast keeps toupper defined for bytes above 0x7F, which may be negative as plain
            // char. A value that is not exactly one character becomes 0 and fails the range check
            // below, so "ab" and an empty value get the same message as "5".
            char c = v.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])))
                                   : 0;
            if (c < rz::archive::kFirstPart || c > rz::archive::kLastPart)
                return Usage("--part is one letter: @ or A to Z");
            o->part = c;
            break;
        }
        case kOptMessage: {
            char* end = nullptr;
            unsigned long id = std::strtoul(v.c_str(), &end, 16);
            // *end is non-zero when something other than a hexadecimal digit stopped the scan. The
            // size test matters where unsigned long has 64 bits. Shorter numbers pass: 1A2B means
            // message 00001A2B.
            if (v.empty() || *end || id > 0xFFFFFFFFul)
                return Usage("--message wants the message's eight hexadecimal digits");
            o->message = static_cast<uint32_t>(id);
            o->haveMessage = true;
            break;
        }
        case kOptOut: o->outFolder = v; break;
        case kOptSystemFolder: o->systemFolder = v; break;
        }
    }
    // Checked after the loop because the options may come in any order.
    if (extract) {
        if (!o->haveDate) return Usage("extract needs --date YYYY-MM-DD");
        if (!o->haveMessage) return Usage("extract needs --message ID");
        if (o->outFolder.empty()) return Usage("extract needs --out DIR");
    }
    return cli::kCommandLineOk;
}

// The configuration the archive functions read: the store key of the post
// office (when a system folder is given) and the archive folder named on the
// command line.
rz::PostOfficeConfig* MakeConfig(const Options& o) {
    rz::PostOfficeConfig* config = nullptr;
    if (!o.systemFolder.empty()) {
        std::string folder = plat::NormaliseSeparators(o.systemFolder.c_str());
        if (folder.back() != '/') folder += '/';
        // On success config is owned by this function's caller, just like the block allocated in
        // the other branch; RunArchive releases either one with TrackedFree.
        int code = rz::LoadPostOfficeConfig(&config, folder.c_str());
        if (code != 0) {
            std::fprintf(stderr, "rivezode archive: cannot read the configuration in %s (code %d)\n",
                         folder.c_str(), code);
            return nullptr;
        }
    } else {
        config = static_cast<rz::PostOfficeConfig*>(rz::TrackedMalloc(sizeof(rz::PostOfficeConfig)));
        if (!config) return nullptr;
        // Fresh memory has no defined contents, and the archive functions read more of the
        // configuration than the one path set below.
        std::memset(config, 0, sizeof *config);
    }
    char full[rz::kPathSize];
    rz::NormalisedFolder(full, o.archiveFolder.c_str());
    // Done for both branches, so the folder from the command line replaces the one a loaded
    // configuration names. The "%s" keeps a percent sign in the path from being read as a format,
    // and the size limit cuts off a path that is too long for the field.
    std::snprintf(rz::WinPathBuffer(rz::WinPath::Archive, config), rz::poc::kFolderPathSize, "%s", full);
    return config;
}

// The days of the archive: YYYY/MM folders holding DD*.ind files.
std::vector<uint16_t> Days(const std::string& archiveFolder) {
    // Filled in ascending order, since the names at each level are sorted and have a fixed width.
    // archiveFolder must end in '/', because the masks are appended to it directly.
    std::vector<uint16_t> days;
    // Returns the sorted names that match mask, either folders or plain files as asked. A mask
    // that matches nothing gives an empty list, so the loops below simply do nothing.
    auto list = [](const std::string& mask, bool folders) {
        std::vector<std::string> names;
        plat::FindData d;
        intptr_t h = plat::FindFirst(mask.c_str(), &d);
        if (h < 0) return names;
        do {
            if (((d.attributes & plat::kAttrFolder) != 0) == folders) names.push_back(d.name);
        } while (plat::FindNext(h, &d) == 0);
        plat::FindClose(h);
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const auto& y : list(archiveFolder + "*", true)) {
        if (y.size() != 4) continue;
        for (const auto& m : list(archiveFolder + y + "/*", true)) {
            if (m.size() != 2) continue;
            for (const auto& f : list(archiveFolder + y + "/" + m + "/*.ind", false)) {
                uint16_t date;
                std::string text = y + "-" + m + "-" + f.substr(0, 2);
                // Six characters is the shortest possible name, two digits and ".ind". ParseDate
                // weeds out names that don't begin with a day, and folders whose names are not a
                // year or a month.
                if (f.size() < 6 || !ParseDate(text.c_str(), &date)) continue;
                // A day has one index file per part, and sorting puts them side by side, so
                // comparing with the last day is enough: 05@.ind and 05A.ind add the 5th once.
                if (days.empty() || days.back() != date) days.push_back(date);
            }
        }
    }
    return days;
}

// The context that List and Extract pass through ForEachArchiveEntry to Collect. Key entries are
// kept along with file entries, and the order is the order of the walk, on which Extract's search
// depends.
struct Listed {
    std::vector<rz::ArchiveIndexEntry> entries;
};

// Copies the entry, so the list stays usable after the walk, while records are being restored.
bool Collect(void* context, const rz::ArchiveIndexEntry& e) {
    static_cast<Listed*>(context)->entries.push_back(e);
    return true;
}

// Accepts all output and drops it. List uses it to have a record decoded and checked without
// writing a file.
int DiscardBytes(void*, const uint8_t*, unsigned) { return 0; }

// context points to Extract's open file handle. A short write counts as a failure, just like an
// error return.
int WriteBytes(void* context, const uint8_t* data, unsigned size) {
    return plat::Write(*static_cast<int*>(context), data, size) == static_cast<int>(size) ? 0 : 1;
}

// Codes without a case of their own, kRestoreNoRecord among them, read as "NO RECORD".
const char* RestoreText(int code) {
    switch (code) {
        case rz::kRestoreOk: return "crc ok";
        case rz::kRestoreUnchecked: return "header ok";
        case rz::kRestoreBadCrc: return "CRC MISMATCH";
        case rz::kRestoreDamaged: return "DAMAGED";
        case rz::kRestoreWriteFailed: return "WRITE FAILED";
        default: return "NO RECORD";
    }
}

// A record restored whole: its CRC-32 checks, or it is a header record,
// whose checksum field the archive's writers need not fill.
bool Restored(int code) { return code == rz::kRestoreOk || code == rz::kRestoreUnchecked; }

// Names come from the archive's index, which may be damaged or forged: only
// a plain file name may become a file in the output folder.
bool IsPlainFileName(const char* name) {
    // Empty, "." and ".." would name the output folder itself or its parent.
    if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    // Both kinds of slash are refused, so a name can't lead into another folder. Without the cast,
    // bytes above 0x7F could be negative and count as control characters, and names with accented
    // letters would be turned away.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
    return true;
}

// The part letters to try, in ascending order: the one chosen, or '@' followed by A to Z, which
// are neighbours in ASCII and so form one range.
std::vector<char> Parts(const Options& o) {
    std::vector<char> parts;
    if (o.part) parts.push_back(o.part);
    else
        for (char c = rz::archive::kFirstPart; c <= rz::archive::kLastPart; ++c) parts.push_back(c);
    return parts;
}

// Needs the call configuration that RunArchive borrows, as it asks CallConfig for the archive
// folder. Damage makes the exit status 1 but doesn't stop the listing, and a later good part
// doesn't reset it.
int List(const Options& o) {
    std::vector<uint16_t> days;
    if (o.haveDate) days.push_back(o.date);
    else days = Days(rz::ArchiveFolder(rz::CallConfig()));
    if (days.empty()) {
        std::fprintf(stderr, "rivezode archive: no archived days in %s\n", rz::ArchiveFolder(rz::CallConfig()));
        return kExitNoInput;
    }
    int status = 0;
    bool any = false;
    for (uint16_t day : days) {
        for (char letter : Parts(o)) {
            int code = rz::OpenArchive(day, letter, rz::kArchiveRead);
            // Quite normal without --part, as every letter is tried for every day.
            if (code == rz::kArchiveNoPart || code == rz::kArchiveNoDayFolder) continue;
            // Set before the check for a failed open, so a part that exists but can't be opened
            // ends in status 1 rather than in "no parts found" and 66.
            any = true;
            if (code != rz::kArchiveOpen) {
                std::printf("%s part %c: cannot be opened (code %d)\n", DateText(day).c_str(), letter, code);
                status = kExitDamaged;
                continue;
            }
            Listed listed;
            // A walk that fails still leaves the entries collected so far, and these are listed
            // below.
            if (rz::ForEachArchiveEntry(Collect, &listed) != 0) status = kExitDamaged;
            std::printf("%s part %c: %zu entries\n", DateText(day).c_str(), letter, listed.entries.size());
            for (const auto& e : listed.entries) {
                // A key entry carries four numbers and no file, so there is no record to restore.
                if (e.isKey) {
                    std::printf("    keys %08X %08X %08X %08X\n", e.keys[0], e.keys[1], e.keys[2], e.keys[3]);
                    continue;
                }
                rz::ArchiveRecordInfo info;
                // Decodes the whole record, so the listing also verifies every file it shows.
                int r = rz::RestoreArchiveRecord(e.offset, DiscardBytes, nullptr, &info);
                if (!Restored(r)) status = kExitDamaged;
                // Reported apart from the other failures because there are no sizes or method to
                // show.
                if (r == rz::kRestoreNoRecord) {
                    std::printf("  %-12s  no record at offset %u\n", e.name, e.offset);
                    continue;
                }
                std::printf("  %-12s  %-8s %10u -> %10u  %s\n", e.name,
                            info.method == rz::archive::kMethodImploded ? "imploded" : "stored", info.dataSize,
                            info.size, RestoreText(r));
            }
            // The open part is not passed around as a handle, so it has to be closed before the
            // next OpenArchive.
            rz::CloseArchive(true);
        }
    }
    if (!any) {
        std::fprintf(stderr, "rivezode archive: no parts found\n");
        return kExitNoInput;
    }
    return status;
}

// Searches the parts in order and restores from the first one that holds the message's header
// record. Later parts are not looked at.
int Extract(const Options& o) {
    char wanted[16];
    // Eight digits, ".ZAS" and the terminator take 13 bytes. Message 1A2B is looked up as
    // 00001A2B.ZAS.
    std::snprintf(wanted, sizeof wanted, "%08X.ZAS", o.message);
    for (char letter : Parts(o)) {
        if (rz::OpenArchive(o.date, letter, rz::kArchiveRead) != rz::kArchiveOpen) continue;
        Listed listed;
        rz::ForEachArchiveEntry(Collect, &listed);
        // A message's files precede its header record; the previous header
        // record ends the message before it.
        size_t end = listed.entries.size(), start = 0;
        // With entries a, 11.ZAS, b, c, 22.ZAS and message 22 wanted, 11.ZAS moves start to 2 and
        // the match sets end to 4, so b, c and 22.ZAS are restored.
        for (size_t i = 0; i < listed.entries.size(); ++i) {
            const auto& e = listed.entries[i];
            if (e.isKey) continue;
            // The length test comes first because stepping back four characters from the end of a
            // shorter name would point before its start.
            bool zas = std::strlen(e.name) > 4 && rz::CompareNoCase(e.name + std::strlen(e.name) - 4, ".ZAS") == 0;
            if (zas && rz::CompareNoCase(e.name, wanted) == 0) {
                end = i;
                break;
            }
            if (zas) start = i + 1;
        }
        // end still has its initial value, so the header record is not in this part.
        if (end == listed.entries.size()) {
            rz::CloseArchive(true);
            continue;
        }
        char out[rz::kPathSize];
        rz::NormalisedFolder(out, o.outFolder.c_str());
        // Made only once the message has been found, so a failed search leaves no new folder
        // behind.
        if (rz::MakeFolders(out) != 0) {
            std::fprintf(stderr, "rivezode archive: cannot create %s\n", out);
            rz::CloseArchive(true);
            return kExitCannotCreate;
        }
        int status = 0;
        // end is included, since the header record itself is restored too.
        for (size_t i = start; i <= end; ++i) {
            const auto& e = listed.entries[i];
            // The search skips key entries without moving start, so some may lie inside the range.
            if (e.isKey) continue;
            if (!IsPlainFileName(e.name)) {
                std::fprintf(stderr, "rivezode archive: refusing the stored name \"%s\"\n", e.name);
                status = kExitDamaged;
                // Only this file is left out; the message's other files are still restored.
                continue;
            }
            std::string path = std::string(out) + e.name;
            // An existing file of the same name is overwritten. Binary mode keeps line ends from
            // being translated on platforms that do so.
            int h = plat::Open(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0644);
            if (h < 0) {
                std::fprintf(stderr, "rivezode archive: cannot write %s\n", path.c_str());
                rz::CloseArchive(true);
                return kExitCannotCreate;
            }
            rz::ArchiveRecordInfo info;
            int r = rz::RestoreArchiveRecord(e.offset, WriteBytes, &h, &info);
            plat::Close(h);
            std::printf("%s  %u bytes  %s\n", path.c_str(), info.size, RestoreText(r));
            // An output failure ends the command at once, whereas a damaged record only sets the
            // status and lets the next file have its turn. Files written so far stay in the folder
            // in both cases.
            if (r == rz::kRestoreWriteFailed) {
                rz::CloseArchive(true);
                return kExitCannotCreate;
            }
            if (!Restored(r)) status = kExitDamaged;
        }
        rz::CloseArchive(true);
        return status;
    }
    std::fprintf(stderr, "rivezode archive: %s is not archived on %s\n", wanted, DateText(o.date).c_str());
    return kExitNoInput;
}

// Declared ahead because RunArchive calls it, while the text stands at the end.
void HelpArchive();

// Parses, builds the configuration, lends it to the archive functions for the length of one action
// and frees it.
int RunArchive(int argc, char** argv) {
    Options o;
    if (int parsed = Parse(argc, argv, &o); parsed != cli::kCommandLineOk) {
        if (parsed == cli::kCommandLineRefused) return kExitUsage;
        HelpArchive();
        return 0;
    }
    // Drops the module's own log messages, so that the command's output is just what this code
    // prints.
    rz::SetLogSink(rz::DiscardingSink);
    rz::PostOfficeConfig* config = MakeConfig(o);
    if (!config) return kExitNoInput;
    int status;
    {
        // The inner block ends the loan before TrackedFree runs; without it the call configuration
        // would still be in place when its memory is released.
        rz::BorrowedCallConfig borrowed(config);
        status = o.action == "ls" ? List(o) : Extract(o);
        // Reached after every outcome of List and Extract, while the configuration is still
        // borrowed.
        rz::CloseArchive(true);
    }
    rz::TrackedFree(config);
    return status;
}

void HelpArchive() {
    std::printf(
        "usage: rivezode archive ls ARCHIVEFOLDER [--date YYYY-MM-DD] [--part L]\n"
        "                        [--system-folder DIR]\n"
        "       rivezode archive extract ARCHIVEFOLDER --date YYYY-MM-DD --message ID\n"
        "                        --out DIR [--part L] [--system-folder DIR]\n\n"
        "ls lists the parts of one day (or of every archived day) with each stored\n"
        "file: its name, the method (stored or imploded), the stored and the original\n"
        "size and whether its CRC-32 checks; a header record, whose checksum is not\n"
        "kept, shows \"header ok\" when it is complete.  extract restores the header\n"
        "record and the files of message ID (eight hexadecimal digits) into DIR as\n"
        "plain bytes.\n"
        "--part chooses one part (@ or A to Z); --system-folder names the folder of\n"
        "kelt.emi, whose store key unscrambles the records (without it the key is\n"
        "empty).\n\n"
        "options:\n"
        "  --date YYYY-MM-DD     the archived day (ls: else every archived day)\n"
        "  --part L              one part, @ or A to Z (else every part)\n"
        "  --message ID          extract: the message (eight hexadecimal digits)\n"
        "  --out DIR             extract: the folder to write into\n"
        "  --system-folder DIR   the folder of kelt.emi with the store key\n"
        "  -h, --help            this text\n\n"
        "exit codes: 0 success, 1 a damaged record or a CRC mismatch, 64 bad options,\n"
        "66 archive, day, configuration or message not found, 73 output not writable\n");
}

}  // namespace

// Registration happens while static objects are initialised, so this command needs no mention in
// main.cpp. The arguments fill Command's fields in order: name, summary, run, help.
RZ_CLI_COMMAND(archive_registered, "archive", "list and restore the post office's archive", RunArchive,
               HelpArchive);
