// mailbox_command.cpp - "rivezode mailbox": the administrator's look into a
// user's mailbox, the unsorted box or the outgoing queue.
//
//   ls       one line per message, newest first (--json for scripts)
//   show     the header record, the addresses, the letter, the attachments
//            and the part tree of one message
//   extract  the letter and every attachment of one message as plain files
//
// The store files are read through the module's store-file layer with the
// post office's keys, whatever their cipher mode.  Texts of the store are
// code page 852 and are printed as UTF-8 with control characters made
// harmless; --json output is plain ASCII.  Stored names come from mail
// senders: extract writes only plain names inside the output folder.
//
// Exit status: 0 done, 1 a file of the message is damaged or missing or a
// stored name was refused (the rest is still shown or written), 64 bad
// options, 66 configuration, box or message not found, 73 an output file
// cannot be written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "common/text.h"
#include "exit_codes.h"
#include "output_text.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/config.h"
#include "store/store_file.h"
#include "store/structure_file.h"
#include "store/zas_record.h"
#include "store_access.h"
#include "stored_message.h"

namespace {

using cli::kExitDamaged;
using cli::kExitUsage;
using cli::kExitNoInput;
using cli::kExitCannotCreate;

// Parse fills this and the rest of the command only reads it. After a successful Parse,
// systemFolder is set, exactly one of user, unsorted, outgoing, setAside and sent names the box,
// and name is empty for ls alone. LocateTarget relies on that empty name to know that there is no
// message to look up.
struct Options {
    std::string action;
    std::string name;  // show, extract: the message
    std::string systemFolder;
    std::string user;
    bool unsorted = false;
    bool outgoing = false;
    bool setAside = false;
    bool sent = false;
    bool json = false;
    std::string outFolder;     // extract
    bool storeCharset = false;  // extract: the letter as stored
};

// Returns the exit status as well as printing, so a check in Parse can end with a single return
// Usage(...).
int Usage(const std::string& why) {
    std::fprintf(stderr, "rivezode mailbox: %s (rivezode mailbox --help)\n", why.c_str());
    return kExitUsage;
}

// The numbers tie a table row in Parse to its case in the switch there. They only have to differ
// from each other, so a new option needs an entry here, a row and a case.
enum MailboxOption {
    kOptSystemFolder, kOptUser, kOptUnsorted, kOptOutgoing, kOptSetAside, kOptSent, kOptJson,
    kOptOut, kOptStoreCharset,
};

// The exit status of showing the help.
constexpr int kHelpShown = -1;

// 0, kHelpShown or the exit status of a usage error.
int Parse(int argc, char** argv, Options* o) {
    // argv[1] is read next, so this test has to stand first. The action is settled before any
    // option because it decides which options the table holds and how many operands are allowed.
    if (argc < 2) return Usage("missing action (ls, show, extract)");
    o->action = argv[1];
    if (o->action != "ls" && o->action != "show" && o->action != "extract")
        return Usage("unknown action '" + o->action + "'");
    std::vector<cli::OptionSpec> table = {
        {kOptSystemFolder, "system-folder", 0, true, false},
        {kOptUser, "user", 0, true, false},
        {kOptUnsorted, "unsorted", 0, false, false},
        {kOptOutgoing, "outgoing", 0, false, false},
        {kOptSetAside, "set-aside", 0, false, false},
        {kOptSent, "sent", 0, false, false},
    };
    // Options that make sense for some actions only are added here, so --json is not in extract's
    // table and neither --out nor --store-charset is in that of ls or show.
    if (o->action != "extract") {
        table.push_back({kOptJson, "json", 0, false, false});
    } else {
        table.push_back({kOptOut, "out", 0, true, false});
        table.push_back({kOptStoreCharset, "store-charset", 0, false, false});
    }
    // rules.context keeps a bare pointer into this string, so it must stay alive and unchanged
    // until ParseCommandLine has returned. A temporary in its place would leave the pointer
    // dangling.
    std::string context = " for " + o->action;
    cli::CommandLineRules rules;
    rules.who = "rivezode mailbox";
    rules.hint = " (rivezode mailbox --help)";
    rules.context = context.c_str();
    cli::CommandLine line;
    // The count and the pointer both move by one, so the action word takes the place of the
    // program name and is not counted among the operands.
    int parsed = cli::ParseCommandLine(argc - 1, argv + 1, table, rules, &line);
    // Help leaves before the checks for required options further down, so asking for it works
    // without --system-folder or a box.
    if (parsed == cli::kCommandLineHelp) return kHelpShown;
    if (parsed != cli::kCommandLineOk) return kExitUsage;
    // Besides being the allowed count, names is the index of the first operand too many: for ls it
    // is 0, so operands[0] is reported, and for show or extract it is 1, so operands[1] is.
    size_t names = o->action == "ls" ? 0 : 1;
    if (line.operands.size() > names) return Usage("unexpected argument '" + line.operands[names] + "'");
    if (names == 1 && !line.operands.empty()) o->name = line.operands[0];
    // Options are applied in the order of the list. Should a value option occur twice in it, the
    // later value replaces the earlier one, while a repeated switch changes nothing.
    for (const auto& given : line.options) {
        switch (given.id) {
        case kOptSystemFolder: o->systemFolder = given.value; break;
        case kOptUser: o->user = given.value; break;
        case kOptUnsorted: o->unsorted = true; break;
        case kOptOutgoing: o->outgoing = true; break;
        case kOptSetAside: o->setAside = true; break;
        case kOptSent: o->sent = true; break;
        case kOptJson: o->json = true; break;
        case kOptOut: o->outFolder = given.value; break;
        case kOptStoreCharset: o->storeCharset = true; break;
        }
    }
    if (o->systemFolder.empty()) return Usage("--system-folder is required");
    // Counts the boxes named. --user 1 --sent gives 2 and no box option gives 0, and both are
    // refused. An empty --user value counts as not given. LocateTarget and List choose the box by
    // a chain of tests, which is unambiguous only because exactly one can be true here.
    int boxes = (o->user.empty() ? 0 : 1) + (o->unsorted ? 1 : 0) + (o->outgoing ? 1 : 0) + (o->setAside ? 1 : 0) +
                (o->sent ? 1 : 0);
    if (boxes != 1) return Usage("name exactly one box: --user ID, --unsorted, --outgoing, --set-aside or --sent");
    if (o->action != "ls" && o->name.empty()) return Usage(o->action + " needs a message NAME");
    if (o->action == "extract" && o->outFolder.empty()) return Usage("extract needs --out DIR");
    return 0;
}

// The folder and key number of the box the options name, and the message
// name's sub-folder in the outgoing queue ("internet.d/NAME" names the
// queue's second folder).
struct Target {
    // Besides the folder and the label for messages, it carries the key number that BoxKeys turns
    // into the keys for reading the box's files. One number serves the whole box, the internet.d/
    // sub-folder included.
    cli::BoxLocation box;
    std::string folder;  // box.folder, or its internet.d/ for such a name
    std::string name;    // the eight digits
};

// Works out the box first, then the message name if there is one. On failure it has already
// printed the reason, so the caller only chooses the exit status.
bool LocateTarget(const Options& o, Target* t) {
    cli::BoxKind kind = o.unsorted   ? cli::BoxKind::kUnsorted
                        : o.outgoing ? cli::BoxKind::kOutgoing
                        : o.setAside ? cli::BoxKind::kSetAside
                        : o.sent     ? cli::BoxKind::kSent
                                     : cli::BoxKind::kUser;
    std::string why;
    if (!cli::LocateBox(kind, o.user, &t->box, &why)) {
        std::fprintf(stderr, "rivezode mailbox: %s\n", why.c_str());
        return false;
    }
    t->folder = t->box.folder;
    // ls ends here with t->name left empty. List works from the folder alone and never reads the
    // name.
    if (o.name.empty()) return true;
    std::string name = o.name;
    const std::string second = "internet.d/";
    // The longer-than test leaves at least one character after the prefix, so a bare "internet.d/"
    // goes on whole to the name check below. Case is ignored in what the user typed, but the
    // folder is always extended with the lower-case spelling. The prefix counts for the outgoing
    // queue only.
    if (o.outgoing && name.size() > second.size() &&
        rz::CompareNoCaseN(name.c_str(), second.c_str(), second.size()) == 0) {
        t->folder += second;
        name = name.substr(second.size());
    }
    // Only a name that passes this check is later used with the folder to find files, so a typed
    // path does not get through as a message name.
    if (!cli::ParseMessageName(name, &t->name)) {
        // Shows the name as it was typed, prefix included, and through Printable because it may
        // hold control characters.
        std::fprintf(stderr,
                     "rivezode mailbox: '%s' is not a message name (eight hexadecimal digits, "
                     "as 'rivezode mailbox ls' shows them)\n",
                     cli::Printable(o.name).c_str());
        return false;
    }
    return true;
}

// The buffer suits a Pascal string: a one-byte length allows at most 255 characters, which leaves
// room for the closing zero. The result is UTF-8 but may still hold control characters, so callers
// pass it through Show for text output or JsonString for JSON.
std::string Pascal(const rz::ZasRecord& z, rz::Field f) {
    char text[256];
    return cli::Utf8FromStore(rz::GetPascalField(text, z.bytes, f));
}

// For the readable output only. JSON output must not go through it, as JsonString and its
// relatives do the escaping there and should see the unaltered text.
std::string Show(const std::string& utf8) { return cli::Printable(utf8); }

// --- ls

struct Listed {
    // When damaged is set, only the name may be shown. The record starts zeroed, so the sort in
    // List can read its dates even if reading failed before filling it.
    std::string name;   // as shown: "0000abcd" or "internet.d/0000abcd"
    bool damaged = false;
    rz::ZasRecord zas{};
    uint64_t size = 0;
};

// Appends to *out, so List can call it twice for the outgoing queue and sort both folders as one
// list. folder is where the files are read; prefix goes into the shown name only, in the form
// LocateTarget accepts back from the user.
void Collect(const std::string& folder, const std::string& prefix, const rz::KeySet& keys, std::vector<Listed>* out) {
    for (const std::string& name : cli::ListMessageNames(folder)) {
        Listed l;
        l.name = prefix + name;
        l.damaged = cli::ReadStoredSummary(folder, name, keys, &l.zas, &l.size) != cli::kStoredOk;
        out->push_back(std::move(l));
    }
}

// The sort compares packed dates as plain unsigned numbers, taking the larger one as the newer. An
// unset date of 0 therefore comes after every set one.
uint32_t Date(const Listed& l) { return rz::GetU32(l.zas.bytes, rz::zas::MessageDate); }
uint32_t Created(const Listed& l) { return rz::GetU32(l.zas.bytes, rz::zas::CreatedTime); }

// Damaged records are listed and do not stop the rest; they only turn the exit status into
// kExitDamaged. An existing folder without messages is a success with an empty list, unlike a
// missing folder.
int List(const Options& o, const Target& t) {
    if (!rz::FolderExists(t.folder.c_str())) {
        std::fprintf(stderr, "rivezode mailbox: the %s has no folder (%s)\n", t.box.label.c_str(),
                     t.folder.c_str());
        return kExitNoInput;
    }
    const rz::KeySet keys = cli::BoxKeys(t.box.keyNumber);
    std::vector<Listed> listed;
    Collect(t.folder, "", keys, &listed);
    if (o.outgoing) Collect(t.folder + "internet.d/", "internet.d/", keys, &listed);
    // Newest first: by the message's date, then by when the copy was made,
    // then by name, so that the order never depends on the folder's.
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        // Puts unreadable records last: if only b is damaged this gives true and a goes first, if
        // only a is damaged it gives false. Two damaged or two readable records go on to the
        // dates, so the comparison stays a consistent order, which std::sort requires.
        if (a.damaged != b.damaged) return b.damaged;
        if (Date(a) != Date(b)) return Date(a) > Date(b);
        if (Created(a) != Created(b)) return Created(a) > Created(b);
        // Names differ within the list because the second folder's carry their prefix, so this
        // settles every tie. With equal times "internet.d/0000abcd" comes before "0000abcd", since
        // the order is descending and 'i' is greater than any hexadecimal digit.
        return a.name > b.name;
    });
    int status = 0;
    if (o.json) {
        // The temporary strings behind the c_str() calls live until the end of the whole printf
        // statement, so the pointers are good here but must not be stored for later. The count
        // includes the damaged messages, which also get an object in the array.
        std::printf("{\"box\": %s, \"user\": %s, \"folder\": %s, \"count\": %zu, \"messages\": [",
                    cli::JsonString(o.unsorted   ? "unsorted"
                                    : o.outgoing ? "outgoing"
                                    : o.setAside ? "set-aside"
                                    : o.sent     ? "sent"
                                                 : "user")
                        .c_str(),
                    o.user.empty() ? "null" : cli::JsonString(o.user).c_str(),
                    cli::JsonString(t.folder).c_str(), listed.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            const Listed& l = listed[i];
            // The separator is printed in front of each object rather than after it, so the early
            // continue for a damaged message cannot leave a comma missing or one too many.
            const char* sep = i == 0 ? "\n  " : ",\n  ";
            if (l.damaged) {
                std::printf("%s{\"name\": %s, \"damaged\": true}", sep, cli::JsonString(l.name).c_str());
                status = kExitDamaged;
                continue;
            }
            const rz::ZasRecord& z = l.zas;
            // The field is a single byte, so a closing zero is added to make it a string. A route
            // byte of 0 gives an empty string.
            char route[2] = {static_cast<char>(z.bytes[rz::zas::Route.offset]), 0};
            std::printf(
                "%s{\"name\": %s, \"date\": %s, \"created\": %s, \"from\": %s, \"to\": %s, "
                "\"subject\": %s, \"attachments\": %u, \"size\": %llu, \"route\": %s, \"owner\": %s, "
                "\"flags\": %u, \"cipher_mode\": %u}",
                sep, cli::JsonString(l.name).c_str(), cli::JsonPackedDate(Date(l)).c_str(),
                cli::JsonPackedDate(Created(l)).c_str(), cli::JsonString(Pascal(z, rz::zas::SenderText)).c_str(),
                cli::JsonString(Pascal(z, rz::zas::RecipientText)).c_str(),
                cli::JsonString(Pascal(z, rz::zas::Subject)).c_str(), rz::GetU32(z.bytes, rz::zas::AttachmentCount),
                static_cast<unsigned long long>(l.size), cli::JsonStoreText(route).c_str(),
                cli::JsonString(Pascal(z, rz::zas::OwnerId)).c_str(), rz::GetU16(z.bytes, rz::zas::ZasFlags),
                z.bytes[rz::zas::CipherMode.offset]);
        }
        // An empty array closes on the same line as "[]", while a filled one gets its bracket on a
        // line of its own.
        std::printf("%s]}\n", listed.empty() ? "" : "\n");
        return status;
    }
    std::printf("%s: %s, %zu message%s\n", t.box.label.c_str(), t.folder.c_str(), listed.size(),
                listed.size() == 1 ? "" : "s");
    if (listed.empty()) return 0;
    // 19 is the 11 characters of "internet.d/" plus the 8 digits. The width is used for every row
    // of the queue, so names from both folders line up.
    size_t nameWidth = o.outgoing ? 19 : 8;
    // printf widths count bytes, which would misalign UTF-8 senders with accented letters, so that
    // column goes through FitColumn in the heading and the rows alike. The subject comes last and
    // needs no width.
    std::printf("%-*s  %-19s  %s  %4s %10s  %s\n", static_cast<int>(nameWidth), "name", "date",
                cli::FitColumn("from", 30).c_str(), "att", "size", "subject");
    for (const Listed& l : listed) {
        if (l.damaged) {
            std::printf("%-*s  (the header record cannot be read)\n", static_cast<int>(nameWidth), l.name.c_str());
            status = kExitDamaged;
            continue;
        }
        std::printf("%-*s  %-19s  %s  %4u %10llu  %s\n", static_cast<int>(nameWidth), l.name.c_str(),
                    cli::PackedDateText(Date(l)).c_str(),
                    cli::FitColumn(Show(Pascal(l.zas, rz::zas::SenderText)), 30).c_str(),
                    rz::GetU32(l.zas.bytes, rz::zas::AttachmentCount), static_cast<unsigned long long>(l.size),
                    Show(Pascal(l.zas, rz::zas::Subject)).c_str());
    }
    return status;
}

// --- show

std::string FlagWords(unsigned value, const std::vector<std::pair<unsigned, const char*>>& names) {
    // Joins the words of the bits that are set, in table order. With the content flags of
    // HeaderRows a value of 6 gives "HTML letter, TNEF had attachments". A set bit without an
    // entry adds no word, so callers print the number beside the words.
    std::string words;
    for (const auto& [bit, word] : names)
        if ((value & bit) != 0) words += std::string(words.empty() ? "" : ", ") + word;
    return words;
}

std::string ZasFlagWords(uint16_t flags) {
    return FlagWords(flags, {{rz::zas::kHasLetter, "letter"},
                             {rz::zas::kArchivedLetter, "archived with letter files"},
                             {rz::zas::kArchivedAttachments, "archived with attachments"},
                             {rz::zas::kClearedAfterSend, "0x0080"},
                             {rz::zas::kBase52Names, "base-52 file codes"},
                             {rz::zas::kSending, "sending in progress"}});
}

std::string AddressFlagWords(uint16_t flags) {
    std::string words = FlagWords(flags, {{rz::kAdrOriginator, "originator"},
                                          {rz::kAdrNotForThisCopy, "not for this copy"},
                                          {rz::kAdrKindCc, "cc"},
                                          {rz::kAdrKindBcc, "bcc"},
                                          {rz::kAdrKindReplyTo, "reply-to"}});
    // A plain recipient has no bit of its own: it is recognised by the absence of the other kinds.
    // The not-for-this-copy bit is left out of the mask because it is not a kind, so that bit
    // alone gives "to, not for this copy" and flags of 0 give "to".
    if ((flags & (rz::kAdrOriginator | rz::kAdrKindCc | rz::kAdrKindBcc | rz::kAdrKindReplyTo)) == 0)
        words = words.empty() ? "to" : "to, " + words;
    return words;
}

// These words also become the "kind" values of the JSON part list, so rewording one changes what
// scripts read.
const char* KindText(int32_t kind) {
    switch (kind) {
        case rz::kPartLetter: return "letter";
        case rz::kPartAttachment: return "attachment";
        case rz::kPartContainer: return "container";
        case rz::kPartTnefKept: return "TNEF kept";
        default: return "nothing stored";
    }
}

// Takes the raw mode byte, so any value from 0 to 255 can arrive. The word appears in the text
// output only, next to the number, and JSON carries the number alone.
const char* ModeText(unsigned mode) {
    switch (mode) {
        case 0: return "stream scrambling";
        case 1: return "stream scrambling, mixed key";
        case 2: return "DES";
        case 3: return "double DES";
        case 0xFF: return "plain";
        default: return "unknown";
    }
}

// The header record's fields, as (label, text, json) rows.
struct Row {
    // One row feeds both outputs, so text and JSON cannot drift apart in their fields. json is a
    // finished JSON value and key is printed between quotes without escaping, so key must be a
    // plain literal. text is not yet made printable; PrintMessageText does that.
    const char* label;
    const char* key;
    std::string text;
    std::string json;
};

// The order of the returned rows is the order of the fields in both outputs. A new field is one
// more row built by one of the small helpers, each of which makes the text form and the JSON form
// together.
std::vector<Row> HeaderRows(const rz::ZasRecord& z) {
    auto text = [&](const char* label, const char* key, rz::Field f) {
        std::string t = Pascal(z, f);
        return Row{label, key, t, cli::JsonString(t)};
    };
    auto date = [&](const char* label, const char* key, rz::Field f) {
        uint32_t v = rz::GetU32(z.bytes, f);
        return Row{label, key, cli::PackedDateText(v), cli::JsonPackedDate(v)};
    };
    auto number = [&](const char* label, const char* key, unsigned v, const std::string& words = "") {
        return Row{label, key, std::to_string(v) + (words.empty() ? "" : " (" + words + ")"), std::to_string(v)};
    };
    // digits is the least number of hexadecimal digits; even eight of them with "0x" and the
    // closing zero fit the buffer. Content flags of 6 come out as "0x06 (HTML letter, TNEF had
    // attachments)" in text and as 6 in JSON.
    auto hex = [&](const char* label, const char* key, unsigned v, int digits, const std::string& words) {
        char t[16];
        std::snprintf(t, sizeof t, "0x%0*X", digits, v);
        return Row{label, key, std::string(t) + (words.empty() ? "" : " (" + words + ")"), std::to_string(v)};
    };
    // For one-byte fields that hold a character of the store's code page. A zero byte means no
    // character and gives an empty string in both forms.
    auto byteChar = [&](const char* label, const char* key, rz::Field f) {
        uint8_t b = z.bytes[f.offset];
        char t[2] = {static_cast<char>(b), 0};
        std::string shown = b == 0 ? "" : cli::Utf8FromStore(t);
        return Row{label, key, shown, cli::JsonString(shown)};
    };
    uint16_t flags = rz::GetU16(z.bytes, rz::zas::ZasFlags);
    uint8_t content = z.bytes[rz::zas::ContentFlags.offset];
    uint8_t receipt = z.bytes[rz::zas::ReceiptFlags.offset];
    uint8_t archive = z.bytes[rz::zas::ArchivePart.offset];
    uint8_t mode = z.bytes[rz::zas::CipherMode.offset];
    char id[16], original[16];
    std::snprintf(id, sizeof id, "%08x", rz::GetU32(z.bytes, rz::zas::MessageID));
    std::snprintf(original, sizeof original, "%08x", rz::GetU32(z.bytes, rz::zas::OriginalID));
    // The byte holds either one of two special values or a character: 0xFF is waiting, 0 shows as
    // "-", and 65 would show as "A". JSON gets the number in each case, so a script sees the
    // stored byte itself.
    std::string archiveText = archive == 0xFF ? "waiting for archiving"
                              : archive == 0  ? "-"
                                              : std::string(1, static_cast<char>(archive));
    return {
        text("sender", "sender", rz::zas::SenderText),
        text("source office", "source_office", rz::zas::SourceOffice),
        byteChar("source kind", "source_kind", rz::zas::SourceKind),
        text("owner", "owner", rz::zas::OwnerId),
        text("recipient", "recipient", rz::zas::RecipientText),
        text("office", "office", rz::zas::OfficeText),
        byteChar("route", "route", rz::zas::Route),
        text("user", "user", rz::zas::UserText),
        text("subject", "subject", rz::zas::Subject),
        date("message date", "date", rz::zas::MessageDate),
        date("created", "created", rz::zas::CreatedTime),
        date("last attempt", "last_attempt", rz::zas::LastAttemptTime),
        date("not before", "not_before", rz::zas::NotBefore),
        date("not after", "not_after", rz::zas::NotAfter),
        number("attachments", "attachments", rz::GetU32(z.bytes, rz::zas::AttachmentCount)),
        hex("flags", "flags", flags, 4, ZasFlagWords(flags)),
        number("attempts", "attempts", z.bytes[rz::zas::AttemptCount.offset]),
        Row{"archive part", "archive_part", archiveText, std::to_string(archive)},
        hex("content flags", "content_flags", content, 2,
            FlagWords(content, {{2, "HTML letter"}, {4, "TNEF had attachments"}, {8, "TNEF kept"}})),
        Row{"message id", "message_id", id, cli::JsonString(id)},
        Row{"original id", "original_id", original, cli::JsonString(original)},
        number("send duration", "send_duration", rz::GetU16(z.bytes, rz::zas::SendDuration)),
        hex("receipt flags", "receipt_flags", receipt, 2,
            FlagWords(receipt, {{0x10, "letter charset unknown"}, {0x20, "Return-Receipt-To"}})),
        number("cipher mode", "cipher_mode", mode, ModeText(mode)),
    };
}

// The part tree, depth-first without recursion; one line (or JSON object)
// per node.
struct PartLine {
    // The node is borrowed from the part tree and stays valid only while that tree lives.
    int depth;
    const rz::MimePartNode* node;
};

// Gives the nodes in reading order, each parent before its children. If the root has children A
// and B, and A has a child C, the result is root, A, C, B with depths 0, 1, 2, 1. The explicit
// stack keeps a deeply nested message from using up the call stack. A null root gives an empty
// list.
std::vector<PartLine> Flatten(const rz::MimePartNode* root) {
    std::vector<PartLine> lines;
    std::vector<PartLine> stack;
    if (root) stack.push_back({0, root});
    while (!stack.empty()) {
        PartLine at = stack.back();
        stack.pop_back();
        lines.push_back(at);
        // Siblings after children: push the sibling first.
        if (at.node->NextSibling) stack.push_back({at.depth, at.node->NextSibling});
        // Pushed last and so popped first: the whole subtree below the child is finished before
        // the sibling pushed above gets its turn.
        if (at.node->FirstChild) stack.push_back({at.depth + 1, at.node->FirstChild});
    }
    return lines;
}

// A missing type with a subtype is shown as text, so only "plain" becomes "text/plain". A type
// without a subtype keeps the slash, as in "image/", and only when both are missing is there no
// slash at all.
std::string TypeText(const rz::MimePartNode* n) {
    std::string type = n->Type ? cli::Utf8FromStore(n->Type) : "";
    std::string sub = n->Subtype ? cli::Utf8FromStore(n->Subtype) : "";
    if (type.empty() && sub.empty()) return "(no type)";
    return (type.empty() ? "text" : type) + "/" + sub;
}

// Lets an absent string in a tree node count as an empty one.
std::string Text(const char* cp852) { return cp852 ? cli::Utf8FromStore(cp852) : ""; }

// The letter as UTF-8 (json: escaped for a JSON string); *endsLine tells
// whether the text ended with a line break.
void PrintLetterText(const cli::StoredMessage& m, bool json, bool* ok, bool* endsLine = nullptr) {
    // Line ends are normalised across pieces: a CR at the end of one piece
    // and the LF at the start of the next make one line break.
    bool pendingCr = false;
    // An empty letter never reaches the piece callback, so the default says that no extra line
    // break is needed after it.
    if (endsLine) *endsLine = true;
    *ok = cli::ForEachLetterPiece(m, [&](const char* p, size_t n) {
        // Code page 852 uses one byte per character, so no character can be split between two
        // pieces and each can be converted on its own.
        std::string utf8 = cli::Utf8FromStoreBytes(p, n);
        // JSON keeps the stored line ends as they are, merely escaped. The surrounding quotes are
        // the caller's, because the letter arrives in several pieces that together make one
        // string. endsLine is not updated on this path.
        if (json) {
            std::fputs(cli::JsonEscaped(utf8).c_str(), stdout);
            return;
        }
        std::string out;
        for (size_t i = 0; i < utf8.size(); ++i) {
            char c = utf8[i];
            // The CR was already written as a line break, so an LF right after it is dropped.
            // "a\r" followed by a piece "\nb" prints a, one break, b. In CR CR LF the second CR is
            // not an LF and starts a break of its own, which makes two breaks.
            if (pendingCr) {
                pendingCr = false;
                if (c == '\n') continue;
            }
            if (c == '\r') {
                out.push_back('\n');
                pendingCr = true;
            } else {
                out.push_back(c);
            }
        }
        // A piece that held nothing but the LF of a split CR LF leaves out empty. The answer from
        // the piece before it must then stand, hence the test.
        if (endsLine && !out.empty()) *endsLine = out.back() == '\n';
        std::fputs(cli::Printable(out, true).c_str(), stdout);
    });
}

// Reads the message the options name, with the problems its files show.
// 0, or the exit status when there is nothing to show.
int ReadShownMessage(const Target& t, cli::StoredMessage* m) {
    // Only a missing or unreadable header ends the command, because nothing can be shown without
    // it. Any other trouble is left in m->problems for the caller to report, and the result is
    // still 0.
    int code = cli::ReadStoredMessage(t.folder, t.name, cli::BoxKeys(t.box.keyNumber), m);
    if (code == cli::kStoredNoHeader) {
        std::fprintf(stderr, "rivezode mailbox: no message %s in the %s (%s)\n", t.name.c_str(),
                     t.box.label.c_str(), t.folder.c_str());
        return kExitNoInput;
    }
    if (code == cli::kStoredBadHeader) {
        std::fprintf(stderr, "rivezode mailbox: the header record of %s is damaged\n", t.name.c_str());
        return kExitDamaged;
    }
    return 0;
}

// What show prints of one message.
struct ShownMessage {
    // parts holds pointers into tree, so the tree must not be replaced or released while parts is
    // in use. CheckShownMessage fills tree, rows and parts from m, so m has to be read first.
    cli::StoredMessage m;
    cli::PartTreePtr tree;
    std::vector<Row> rows;
    std::vector<PartLine> parts;
};

// The part tree and the problems show reports beside those of reading.
void CheckShownMessage(const Target& t, ShownMessage* s) {
    // Adds to m.problems, which the printing functions show and turn into the exit status: a
    // single entry is enough for kExitDamaged. It runs before any output, whereas a letter that
    // cannot be read to its end is noticed only while it is printed.
    cli::StoredMessage& m = s->m;
    bool damagedTree = false;
    s->tree = cli::ReadPartTree(m, &damagedTree);
    if (damagedTree) m.problems.push_back("the structure file is damaged");
    // The sent folder keeps only the header and address records.
    if (m.letterLength < 0 && (rz::GetU16(m.zas.bytes, rz::zas::ZasFlags) & rz::zas::kHasLetter) != 0 &&
        t.box.kind != cli::BoxKind::kSent)
        m.problems.push_back("the header names a letter but there is no letter file");
    // A negative length stands for a file that is not there; a length of 0 is an existing, empty
    // file and no problem.
    for (const auto& a : m.attachments)
        if (a.fileLength < 0) m.problems.push_back("attachment file " + a.code + " is missing");
    s->rows = HeaderRows(m.zas);
    s->parts = Flatten(s->tree.get());
}

// Writes the object piece by piece straight to the output instead of building it in memory, so the
// letter can be of any length. That is also why the problems come last: the letter has to be
// printed before it is known whether it could be read whole.
int PrintMessageJson(ShownMessage& s) {
    cli::StoredMessage& m = s.m;
    const std::vector<Row>& rows = s.rows;
    const std::vector<PartLine>& parts = s.parts;
    const cli::PartTreePtr& tree = s.tree;
    bool letterOk = true;
    std::printf("{\"name\": %s, \"folder\": %s, \"header\": {", cli::JsonString(m.name).c_str(),
                cli::JsonString(m.folder).c_str());
    for (size_t i = 0; i < rows.size(); ++i)
        std::printf("%s\"%s\": %s", i ? ", " : "", rows[i].key, rows[i].json.c_str());
    // null means that there is no address file, an empty array that the file lists nobody. The
    // closing bracket below is printed under the same condition, so the two tests must stay alike.
    std::printf("},\n \"addresses\": %s", m.haveAddresses ? "[" : "null");
    for (size_t i = 0; i < m.addresses.size(); ++i) {
        const auto& a = m.addresses[i];
        std::printf("%s\n  {\"type\": %u, \"flags\": %u, \"kinds\": %s, \"address\": %s, \"full_text\": %s}",
                    i ? "," : "", a.type, a.flags, cli::JsonString(AddressFlagWords(a.flags)).c_str(),
                    cli::JsonString(cli::Utf8FromStoreBytes(a.address.data(), a.address.size())).c_str(),
                    cli::JsonString(cli::Utf8FromStoreBytes(a.fullText.data(), a.fullText.size())).c_str());
    }
    if (m.haveAddresses) std::printf("%s]", m.addresses.empty() ? "" : "\n ");
    if (m.letterLength >= 0) {
        // Leaves the JSON string open for PrintLetterText to fill. The quote that closes it is
        // printed whether or not reading succeeded, so a letter that breaks off still leaves
        // well-formed JSON.
        std::printf(",\n \"letter_length\": %ld, \"letter\": \"", m.letterLength);
        PrintLetterText(m, true, &letterOk);
        std::printf("\"");
    } else {
        std::printf(",\n \"letter_length\": null, \"letter\": null");
    }
    std::printf(",\n \"attachments\": [");
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        const auto& a = m.attachments[i];
        std::printf("%s\n  {\"number\": %d, \"file\": %s, \"short_name\": %s, \"long_name\": %s, "
                    "\"recorded\": %s, \"size\": %u, \"file_length\": %ld}",
                    i ? "," : "", a.number, cli::JsonStoreText(a.code.c_str()).c_str(),
                    cli::JsonString(cli::Utf8FromStoreBytes(a.shortName.data(), a.shortName.size())).c_str(),
                    cli::JsonString(cli::Utf8FromStoreBytes(a.longName.data(), a.longName.size())).c_str(),
                    cli::JsonPackedDate(a.recordedTime).c_str(), a.recordedSize, a.fileLength);
    }
    std::printf("%s],\n \"parts\": %s", m.attachments.empty() ? "" : "\n ", tree ? "[" : "null");
    for (size_t i = 0; i < parts.size(); ++i) {
        const rz::MimePartNode* n = parts[i].node;
        // The attachment index has a meaning for attachment nodes only, so the other kinds get
        // null rather than a number that could be taken for an attachment.
        std::printf("%s\n  {\"depth\": %d, \"type\": %s, \"kind\": %s, \"attachment\": %s, \"charset\": %s, "
                    "\"file_name\": %s, \"content_id\": %s}",
                    i ? "," : "", parts[i].depth, cli::JsonString(TypeText(n)).c_str(),
                    cli::JsonString(KindText(n->Kind)).c_str(),
                    n->Kind == rz::kPartAttachment ? std::to_string(n->AttachmentIndex).c_str() : "null",
                    cli::JsonStoreText(n->Charset).c_str(), cli::JsonStoreText(n->FileName).c_str(),
                    cli::JsonStoreText(n->ContentId).c_str());
    }
    if (tree) std::printf("%s]", parts.empty() ? "" : "\n ");
    // Has to stand between printing the letter and listing the problems: earlier the outcome is
    // not known, later the entry would be missing from the output.
    if (!letterOk) m.problems.push_back("the letter file cannot be read whole");
    std::printf(",\n \"problems\": [");
    for (size_t i = 0; i < m.problems.size(); ++i)
        std::printf("%s%s", i ? ", " : "", cli::JsonString(m.problems[i]).c_str());
    std::printf("]}\n");
    return m.problems.empty() ? 0 : kExitDamaged;
}

// Shows the same data as the JSON form, and texts that come from the mail go through Show or
// Printable before they reach the terminal. It also adds an unreadable letter to the problems
// before these are listed at the end.
int PrintMessageText(ShownMessage& s, const Target& t) {
    cli::StoredMessage& m = s.m;
    const std::vector<Row>& rows = s.rows;
    const std::vector<PartLine>& parts = s.parts;
    const cli::PartTreePtr& tree = s.tree;
    bool letterOk = true;
    std::printf("message %s in the %s (%s)\n\nheader record:\n", m.name.c_str(), t.box.label.c_str(),
                m.folder.c_str());
    for (const Row& r : rows) std::printf("  %-14s %s\n", r.label, Show(r.text).c_str());
    std::printf("\naddresses:%s\n", m.haveAddresses ? (m.addresses.empty() ? " none" : "") : " no address file");
    for (const auto& a : m.addresses) {
        std::string address = Show(cli::Utf8FromStoreBytes(a.address.data(), a.address.size()));
        std::string full = Show(cli::Utf8FromStoreBytes(a.fullText.data(), a.fullText.size()));
        // Only types 2 and 3 are printed as an address; any other type is named by its number, as
        // in "(type 5)". JSON gives the address field for every type.
        std::printf("  %-24s %s", ("[" + AddressFlagWords(a.flags) + "]").c_str(),
                    a.type == 2 || a.type == 3 ? address.c_str() : ("(type " + std::to_string(a.type) + ")").c_str());
        // The full text is printed only when it adds something, so an entry whose full text just
        // repeats the address stays short.
        if (!full.empty() && full != address) std::printf("  \"%s\"", full.c_str());
        std::printf("\n");
    }
    if (m.letterLength >= 0) {
        std::printf("\nletter (%ld bytes):\n", m.letterLength);
        bool endsLine = true;
        PrintLetterText(m, false, &letterOk, &endsLine);
        // Without this, the attachments heading would follow directly on a last line that has no
        // line break.
        if (!endsLine) std::printf("\n");
        if (!letterOk) m.problems.push_back("the letter file cannot be read whole");
    } else {
        std::printf("\nletter: none\n");
    }
    std::printf("\nattachments:%s\n", m.attachments.empty() ? " none" : "");
    for (const auto& a : m.attachments) {
        std::string shortName = Show(cli::Utf8FromStoreBytes(a.shortName.data(), a.shortName.size()));
        std::string longName = Show(cli::Utf8FromStoreBytes(a.longName.data(), a.longName.size()));
        // The size printed is the recorded one. When the file on disk has another length, that
        // length is added behind it, but a difference alone is not entered as a problem and leaves
        // the exit status as it is.
        std::printf("  %3d  %s  %-14s %-30s %10u bytes%s\n", a.number, Show(cli::Utf8FromStore(a.code.c_str())).c_str(),
                    shortName.c_str(), longName.empty() ? "-" : longName.c_str(), a.recordedSize,
                    a.fileLength < 0 ? "  (file missing)"
                    : a.fileLength != static_cast<long>(a.recordedSize)
                        ? ("  (file holds " + std::to_string(a.fileLength) + ")").c_str()
                        : "");
    }
    if (tree) {
        std::printf("\npart tree:\n");
        for (const PartLine& p : parts) {
            const rz::MimePartNode* n = p.node;
            // Two blanks plus two per level, so depth 3 is indented by 8. The indent stops growing
            // at depth 40, or 82 blanks, which keeps a very deep tree readable; deeper nodes are
            // still printed.
            std::string line(2 + 2 * static_cast<size_t>(std::min(p.depth, 40)), ' ');
            line += TypeText(n) + "  " + KindText(n->Kind);
            if (n->Kind == rz::kPartAttachment) line += " " + std::to_string(n->AttachmentIndex);
            if (n->Charset && *n->Charset) line += "  charset=" + Text(n->Charset);
            if (n->FileName && *n->FileName) line += "  name=" + Text(n->FileName);
            if (n->ContentId && *n->ContentId) line += "  id=" + Text(n->ContentId);
            // The finished line is made printable in one go, since type, charset, file name and
            // content id all come from the message.
            std::printf("%s\n", Show(line).c_str());
        }
    } else {
        // A null tree has two possible causes, and haveStructure tells a structure file that could
        // not be used from a message without one.
        std::printf("\npart tree: %s\n", m.haveStructure ? "damaged" : "none");
    }
    if (!m.problems.empty()) {
        std::printf("\nproblems:\n");
        for (const auto& p : m.problems) std::printf("  %s\n", p.c_str());
    }
    return m.problems.empty() ? 0 : kExitDamaged;
}

int ShowMessage(const Options& o, const Target& t) {
    ShownMessage s;
    if (int rc = ReadShownMessage(t, &s.m); rc != 0) return rc;
    CheckShownMessage(t, &s);
    return o.json ? PrintMessageJson(s) : PrintMessageText(s, t);
}

// --- extract

// A stored display name made a plain file name, or "" when it must be
// refused.  Display names may carry the folder prefixes of nested parts
// ("CAST.1\", "ZASILKA.1\"): their parts are joined with '-'.  A name with
// '/', an empty, "." or ".." part, a leading '\' or a control character
// could leave the output folder or hide what it is, and is refused.
std::string PlainName(const std::string& stored) {
    // The checks run on the converted name, since that is what becomes the file name. A refusal is
    // an empty string, as is the result for an empty name, so Extract handles an attachment
    // without any name before it calls this.
    std::string utf8 = cli::Utf8FromStoreBytes(stored.data(), stored.size());
    if (utf8.empty()) return "";
    std::string out, part;
    // Ends one part of the name: checks it, appends it, and adds '-' unless it was the last.
    // "CAST.1\a.txt" becomes "CAST.1-a.txt", "..\a.txt" is refused for its first part, and
    // "\a.txt" for the empty part before the separator.
    auto flush = [&](bool last) {
        if (part.empty() || part == "." || part == "..") return false;
        out += part;
        if (!last) out += '-';
        part.clear();
        return true;
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Needed for the comparison below: where char is signed, the bytes of accented UTF-8
        // letters are negative, would count as less than 0x20, and every such name would be
        // refused.
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '/' || c < 0x20 || c == 0x7F) return "";
        if (c == '\\') {
            if (!flush(false)) return "";
        } else {
            part.push_back(static_cast<char>(c));
        }
    }
    // The last part has no separator behind it and is checked here. A name that ends in a
    // separator leaves this part empty and is refused too.
    if (!flush(true)) return "";
    return out;
}

// name, or name~2, name~3, ... before its extension, the first one not yet
// written in this run (compared ignoring case, as the shared folders do).
std::string Unique(const std::string& name, std::set<std::string>* taken) {
    // The set holds lower-case keys only, so every lookup and insertion must go through this. The
    // name handed back keeps its own capitals.
    auto key = [](std::string s) {
        for (char& c : s) c = rz::LowerChar(c);
        return s;
    };
    std::string candidate = name;
    // Finds where the number goes: "a.tar.gz" becomes "a.tar~2.gz". A dot at the very start does
    // not begin an extension, so ".profile" becomes ".profile~2", as does any name without a dot.
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    for (int n = 2; taken->count(key(candidate)) != 0; ++n)
        candidate = name.substr(0, dot) + "~" + std::to_string(n) + name.substr(dot);
    // The numbered name is recorded as well, so an attachment really called "a~2.txt" cannot
    // overwrite the one that was given that name earlier.
    taken->insert(key(candidate));
    return candidate;
}

// Closes the file if WriteOut is left early, for example by an exception from fill. A handle of -1
// means there is nothing to close.
struct OutputFile {
    int handle = -1;
    ~OutputFile() {
        if (handle >= 0) plat::Close(handle);
    }
};

// fill produces the data and passes it to the callback it is given, which returns false once a
// write failed so that fill can stop. *readOk is then usually false as well, so the returned
// status must be looked at first. When the file cannot be opened, *written and *readOk keep the
// caller's values.
int WriteOut(const std::string& path, const std::function<bool(const std::function<bool(const char*, size_t)>&)>& fill,
             uint64_t* written, bool* readOk) {
    OutputFile f;
    // An existing file of that name is emptied and overwritten. Binary mode keeps the bytes as
    // they are on platforms that would otherwise translate line ends, and 0600 limits a newly
    // created file to its owner.
    f.handle = plat::Open(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0600);
    if (f.handle < 0) return kExitCannotCreate;
    bool writeOk = true;
    *written = 0;
    *readOk = fill([&](const char* p, size_t n) {
        // A short write, as on a full disk, counts as a failure just like an error does.
        if (plat::Write(f.handle, p, static_cast<unsigned>(n)) != static_cast<int>(n)) {
            writeOk = false;
            return false;
        }
        *written += n;
        return true;
    });
    // Closed by hand rather than left to the destructor, because a late write error may show up
    // only in the result of closing.
    int closed = plat::Close(f.handle);
    // Stops the destructor from closing the same handle number again, which might by then belong
    // to another file.
    f.handle = -1;
    if (!writeOk || closed != 0) return kExitCannotCreate;
    return 0;
}

// The message is read before the output folder is made, so a wrong name leaves no empty folder
// behind. Damage in the message lets the remaining files go on, whereas a file that cannot be
// written ends the run at once.
int Extract(const Options& o, const Target& t) {
    cli::StoredMessage m;
    if (int rc = ReadShownMessage(t, &m); rc != 0) return rc;
    char out[rz::kPathSize];
    // The file names below are appended to this text directly, so it has to end with a separator,
    // which is the form expected from NormalisedFolder.
    rz::NormalisedFolder(out, o.outFolder.c_str());
    if (rz::MakeFolders(out) != 0) {
        std::fprintf(stderr, "rivezode mailbox: cannot create %s\n", out);
        return kExitCannotCreate;
    }
    int status = 0;
    std::set<std::string> taken;
    // These are the problems met while reading the message. Missing attachment files are not among
    // those checked here; the loop over the attachments reports them one by one.
    for (const auto& p : m.problems) {
        std::fprintf(stderr, "rivezode mailbox: %s\n", p.c_str());
        status = kExitDamaged;
    }
    // Tests rc before readOk, because a failed write makes the read look unfinished too. It
    // returns false only for a failed write; a damaged source is noted in status and in the
    // printed line, and what could be read of it stays on disk.
    auto report = [&](const std::string& path, int rc, uint64_t bytes, bool readOk) {
        if (rc != 0) {
            std::fprintf(stderr, "rivezode mailbox: cannot write %s\n", path.c_str());
            return false;
        }
        std::printf("%s  %llu bytes%s\n", path.c_str(), static_cast<unsigned long long>(bytes),
                    readOk ? "" : "  (the stored file is damaged or short)");
        if (!readOk) status = kExitDamaged;
        return true;
    };
    if (m.letterLength >= 0) {
        // The letter takes its name first, so an attachment that is also called letter.txt, in
        // whatever capitals, becomes letter~2.txt.
        std::string path = std::string(out) + Unique("letter.txt", &taken);
        uint64_t bytes = 0;
        bool readOk = true;
        int rc = WriteOut(
            path,
            [&](const std::function<bool(const char*, size_t)>& write) {
                bool ok = true;
                bool read = cli::ForEachLetterPiece(m, [&](const char* p, size_t n) {
                    // This callback has no way to stop ForEachLetterPiece, so after a failed write
                    // the remaining pieces are passed over here. Otherwise a later successful
                    // write would set ok to true again and hide the gap.
                    if (!ok) return;
                    if (o.storeCharset) ok = write(p, n);
                    else {
                        std::string utf8 = cli::Utf8FromStoreBytes(p, n);
                        ok = write(utf8.data(), utf8.size());
                    }
                });
                return read && ok;
            },
            &bytes, &readOk);
        if (!report(path, rc, bytes, readOk)) return kExitCannotCreate;
    }
    for (const auto& a : m.attachments) {
        // The long name is preferred. With neither name stored, the number makes one, such as
        // "attachment-3", which is plain by construction and needs no check by PlainName.
        const std::string& stored = a.longName.empty() ? a.shortName : a.longName;
        std::string plain = stored.empty() ? "attachment-" + std::to_string(a.number) : PlainName(stored);
        if (plain.empty()) {
            std::fprintf(stderr, "rivezode mailbox: refusing the stored name \"%s\" of attachment %d\n",
                         Show(cli::Utf8FromStoreBytes(stored.data(), stored.size())).c_str(), a.number);
            status = kExitDamaged;
            continue;
        }
        // Tested before Unique is called, so an attachment without a file does not use up a name
        // that a later one could have without a number.
        if (a.fileLength < 0) {
            std::fprintf(stderr, "rivezode mailbox: attachment %d (%s) has no file\n", a.number, plain.c_str());
            status = kExitDamaged;
            continue;
        }
        std::string path = std::string(out) + Unique(plain, &taken);
        uint64_t bytes = 0;
        bool readOk = true;
        int rc = WriteOut(
            path, [&](const std::function<bool(const char*, size_t)>& write) { return cli::CopyAttachment(m, a, write); },
            &bytes, &readOk);
        if (!report(path, rc, bytes, readOk)) return kExitCannotCreate;
    }
    return status;
}

// Declared ahead because RunMailbox calls it, while the long text is kept at the end.
void HelpMailbox();

int RunMailbox(int argc, char** argv) {
    Options o;
    // The options are checked in full before the post office is opened, so help and usage errors
    // do not depend on a readable configuration.
    if (int rc = Parse(argc, argv, &o); rc != 0) {
        if (rc != kHelpShown) return rc;
        HelpMailbox();
        return 0;
    }
    // Must outlive everything below: locating the box and reading its files take place while this
    // post office is open, and none of those calls is given the system folder itself.
    cli::PostOfficeScope office;
    std::string why;
    if (!office.Open(o.systemFolder, &why)) {
        std::fprintf(stderr, "rivezode mailbox: %s\n", why.c_str());
        return kExitNoInput;
    }
    Target t;
    if (!LocateTarget(o, &t)) return kExitUsage;
    if (o.action == "ls") return List(o, t);
    if (o.action == "show") return ShowMessage(o, t);
    // Parse lets only three actions through, so what remains is extract. A new action needs a
    // branch above as well as its name in Parse.
    return Extract(o, t);
}

// Scripts and users rely on this text for the options, the JSON names and the exit codes, none of
// which is derived from the code, so a change to Parse, List, the show output or Extract has to be
// repeated here by hand.
void HelpMailbox() {
    std::printf(
        "usage: rivezode mailbox ls --system-folder DIR BOX [--json]\n"
        "       rivezode mailbox show NAME --system-folder DIR BOX [--json]\n"
        "       rivezode mailbox extract NAME --system-folder DIR BOX --out OUTDIR\n"
        "                        [--store-charset]\n"
        "\n"
        "BOX is one of:\n"
        "  --user ID        the mailbox of local user ID (a mailbox name S... lies in the\n"
        "                   mailbox folder, other users' boxes in the post office folder)\n"
        "  --unsorted       the unsorted box (the mail server folder's nezaraz/)\n"
        "  --outgoing       the outgoing queue (vystupni/ and vystupni/internet.d/; a\n"
        "                   message of the second folder is named internet.d/NAME)\n"
        "  --set-aside      the messages the send set aside (vystupni/odstaven/)\n"
        "  --sent           the records of sent messages (prackom/: header and addresses)\n"
        "\n"
        "ls lists the messages, newest first (by the message's date, then by when the\n"
        "copy was made): name, date, sender, number of attachments, size (letter and\n"
        "attachments, as the gateway's size check counts it) and subject.  --json prints\n"
        "one JSON object with every message's name, date, created, from, to, subject,\n"
        "attachments, size, route, owner, flags and cipher_mode (dates as\n"
        "\"YYYY-MM-DDTHH:MM:SS\" local time, null when unset; texts in \\u escapes, the\n"
        "output is plain ASCII); a header record that cannot be read is listed as\n"
        "{\"name\": ..., \"damaged\": true}.\n"
        "\n"
        "show prints message NAME (the eight hexadecimal digits ls shows): every field of\n"
        "its header record, the addresses with their flags (originator, to, cc, bcc,\n"
        "reply-to, not for this copy) and full texts, the letter converted from code page\n"
        "852 to UTF-8, the attachments with their file codes, short and long names and\n"
        "sizes, and the part tree of its structure file.  --json prints the same as one\n"
        "object (header, addresses, letter, attachments, parts, problems).\n"
        "\n"
        "extract writes the letter as letter.txt (UTF-8; --store-charset keeps the bytes\n"
        "as stored, in code page 852) and every attachment under its long name (else its\n"
        "short name) into OUTDIR, which is created when missing.  Only plain names inside\n"
        "OUTDIR are written: the folder prefixes of nested parts (\"CAST.1\\\") become part\n"
        "of the name (\"CAST.1-\"), a name with '/', \"..\", an empty part or a control\n"
        "character is refused, and a name written twice gets ~2, ~3 before its extension.\n"
        "Files are created readable by their owner only.\n"
        "\n"
        "The store files are read with the post office's keys in every cipher mode: the\n"
        "keys of a user's mailbox are derived with the user ID read as hexadecimal digits,\n"
        "those of the unsorted box and of the mail server's folders with 0.\n"
        "\n"
        "options:\n"
        "  --system-folder DIR   the post office's system folder (holds kelt.emi)\n"
        "  --json                JSON output (ls, show)\n"
        "  --out OUTDIR          the folder extract writes into\n"
        "  --store-charset       extract: the letter in code page 852 as stored\n"
        "  -h, --help            this text\n"
        "\n"
        "exit codes: 0 done, 1 a file of the message is damaged or missing, or a stored\n"
        "name was refused (everything else is still shown or written), 64 bad options,\n"
        "66 configuration, box folder or message not found, 73 an output file cannot be\n"
        "written\n");
}

}  // namespace

// The only place where the two functions are handed out: they sit in the unnamed namespace and
// cannot be called by name from another source file.
RZ_CLI_COMMAND(mailbox_registered, "mailbox", "look into a mailbox, the unsorted box or the outgoing queue",
               RunMailbox, HelpMailbox);
