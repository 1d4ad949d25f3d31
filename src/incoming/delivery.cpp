// delivery.cpp - see delivery.h.
//
// The copy is written in this order, so that the files of a copy are
// complete before anyone is told about it: the target folder, the header
// record's draft (created exclusively, it reserves the copy's name), the raw
// copy, the letter with the message's header lines, the body (taken apart
// by the MIME walker, or copied line by line), the attachment lists, the
// structure file, the address files; then the archive, the plug-in, the
// header record with its file time, the change log and the accounting
// record.  The record is written into the draft and then given its ".zas"
// name, so that no reader ever sees a header record that is not whole.
// Every file of the copy belongs to one CopyFiles owner; until the header
// record has its name, leaving it by any path closes the files and deletes
// base + ".*" again (a ".zas" of the base is never the copy's then).
#include "incoming/delivery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/encoded_words.h"
#include "mime/header_reader.h"
#include "mime/mime_body.h"
#include "platform/files.h"
#include "store/accounting.h"
#include "store/adr_file.h"
#include "store/archive.h"
#include "store/change_log.h"
#include "store/config.h"
#include "store/forward_plugin.h"
#include "store/ids.h"
#include "store/message_files.h"
#include "store/store_file.h"
#include "store/structure_file.h"
#include "store/zas_publish.h"
#include "store/zas_record.h"

namespace rz {

namespace {

constexpr unsigned kCopyChunk = 32768;   // bytes per store write of the raw copy and the structure file
constexpr int kSubjectMax = 60;          // characters of the Subject field
constexpr int kSubjectCut = 57;          // a longer subject keeps this many, then "..."
constexpr int kNewNameAttempts = 16;     // fresh identifiers tried when a name is taken
inline constexpr char kUnsortedFolder[] = "nezaraz";
inline constexpr char kOutgoingFolder[] = "vystupni";
inline constexpr char kLetterAttachmentName[] = "DOPIS.TXT";
inline constexpr char kSourceText[] = "INTERNET";
constexpr uint8_t kSourceKindInternet = 'I';
constexpr uint8_t kContentHtmlLetter = 0x02;
constexpr uint8_t kReceiptCharsetUnknown = 0x10;
constexpr uint16_t kZasFlagBit1 = 0x0002;
constexpr uint8_t kArchiveReducedOption = 0x02;   // bit 1 of the byte at 13757 of the configuration
constexpr size_t kArchiveLetterOption = 5;        // ArchiveSettings words at 1054 and 1056
constexpr size_t kArchiveAttachmentOption = 6;
inline constexpr char kAccountingOffice[] = "ZIRAVI";

// Where a copy goes.
enum class Target { LocalUser, Unsorted, RemoteOffice };

// Takes ownership of a TrackedMalloc'd block (null: none).
TrackedMemory Adopt(void* pointer) {
    TrackedMemory owner;
    owner.Reset(pointer);
    return owner;
}

// local part "@" domain, or the local part alone without a domain.
std::string AddressText(const RecipientEntry& entry) {
    if (entry.Domain.empty()) return entry.LocalPart;
    return entry.LocalPart + "@" + entry.Domain;
}

// Everything one copy holds open.  Members are closed in reverse order:
// the walk's files first, then the message's owner, which removes the
// files again unless the copy was kept.
struct CopyFiles {
    std::unique_ptr<MessageFiles> files;   // from the reservation of the copy's base on
    ParseContext walk;                     // letter, attachment lists, names and the part tree
};

// --- The header record from the headers, the sender and the recipient.

void SetSubject(ZasRecord& zas, const PtrList* headers, bool mime) {
    const char* value = GetHeaderValue("Subject", headers);
    if (!value) return;
    TrackedMemory decoded;
    if (mime) {
        decoded = Adopt(DecodeHeaderText(value));
        if (decoded.valid()) value = decoded.get<char>();
    }
    if (CompareNoCase(value, "<NONE>") == 0) return;
    char subject[kSubjectMax + 1];
    size_t n = std::strlen(value);
    if (n > static_cast<size_t>(kSubjectMax)) {
        std::memcpy(subject, value, kSubjectCut);
        std::memcpy(subject + kSubjectCut, "...", 4);
    } else {
        std::memcpy(subject, value, n + 1);
    }
    SetPascalField(zas.bytes, zas::Subject, subject);
}

void SetMessageDate(ZasRecord& zas, const PtrList* headers) {
    const char* value = GetHeaderValue("Date", headers);
    if (!value || !*value) return;
    // A date that cannot be read keeps the creation time rather than an
    // invalid zero date.
    uint32_t packed = ParseRfc822Date(value);
    if (packed) PutU32(zas.bytes, zas::MessageDate, packed);
}

void FillHeaderRecord(ZasRecord& zas, const RecipientEntry& recipient, const PtrList* headers,
                      const RecipientEntry& sender, const char* mimeVersion) {
    InitZasRecord(&zas);
    zas.bytes[zas::CipherMode.offset] = static_cast<uint8_t>(StoreCipherKind());
    uint16_t flags = zas::kHasLetter;
    if (ShortNameOptions() & 0x0001) flags |= zas::kBase52Names;
    PutU16(zas.bytes, zas::ZasFlags, flags);

    SetPascalField(zas.bytes, zas::SenderText, AddressText(sender).c_str());
    SetPascalField(zas.bytes, zas::SourceOffice, kSourceText);
    zas.bytes[zas::SourceKind.offset] = kSourceKindInternet;
    SetPascalField(zas.bytes, zas::OwnerId, kSourceText);
    SetPascalField(zas.bytes, zas::RecipientText, recipient.LocalPart.c_str());
    char office[16];
    SetPascalField(zas.bytes, zas::OfficeText, PostOfficeNameText(office));
    zas.bytes[zas::Route.offset] = kRouteLocal;
    std::string user = recipient.UserId;
    UpperText(user.data());
    SetPascalField(zas.bytes, zas::UserText, user.c_str());
    zas.bytes[zas::Byte192.offset] = 0;
    SetSubject(zas, headers, mimeVersion != nullptr);
    SetMessageDate(zas, headers);
}

// --- The target folder.

Target TargetOf(const RecipientEntry& recipient) {
    if (CompareNoCase(recipient.UserId.c_str(), kUnsortedUserId) == 0) return Target::Unsorted;
    if (!recipient.OfficeName.empty()) return Target::RemoteOffice;
    return Target::LocalUser;
}

// A user key names one folder inside the box folders: never a path, never
// empty (that would be the post office's own folder).
bool IsPlainUserId(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string::npos;
}

// The folder (with a trailing '/'); false with the log lines when it
// cannot be created.
bool PrepareFolder(Target target, const RecipientEntry& recipient, char* folder) {
    if (target == Target::LocalUser && !IsPlainUserId(recipient.UserId)) {
        LogText(CZ("Poštovní schránku uživatele '%s' (ID=%s) se nepodařilo založit.\n"),
                AddressText(recipient).c_str(), recipient.UserId.c_str());
        return false;
    }
    switch (target) {
        case Target::Unsorted:
            std::snprintf(folder, kPathSize, "%s%s/", MailServerFolder(), kUnsortedFolder);
            break;
        case Target::LocalUser:
            BoxFolder(folder, recipient.UserId.c_str());
            break;
        case Target::RemoteOffice:
            std::snprintf(folder, kPathSize, "%s%s/", MailServerFolder(), kOutgoingFolder);
            break;
    }
    if (MakeFolders(folder) == 0) return true;
    if (target == Target::LocalUser)
        LogText(CZ("Poštovní schránku uživatele '%s' (ID=%s) se nepodařilo založit.\n"),
                AddressText(recipient).c_str(), recipient.UserId.c_str());
    LogText(CZ("Adresář '%s' nelze vytvořit.\n"), folder);
    return false;
}

// A copy for another post office is queued for retransmission: route "V",
// the office's name, no user.
void SetRemoteRoute(const RecipientEntry& recipient, ZasRecord& zas) {
    zas.bytes[zas::Route.offset] = kRouteRemote;
    SetPascalField(zas.bytes, zas::OfficeText, recipient.OfficeName.c_str());
    SetPascalField(zas.bytes, zas::UserText, "");
}

// --- The files.

// Whether anything (file or folder, in any case) has the name path: one
// status look instead of one for a file and one for a folder.
bool NameTaken(const char* path) {
    plat::FileStatus status;
    return plat::Status(path, &status) == 0;
}

// The copy's name: the header record's draft, created exclusively in mode 0
// under a base that no other message uses (neither its record nor its draft
// exists).  The failure path deletes base + ".*", so a name that is taken
// gets a fresh identifier instead of being overwritten.  false with the log
// line.
bool ReserveCopyBase(CopyFiles& copy, ZasRecord& zas, const char* folder, const StoreCipher& cipher,
                     std::string* base, CopyJournal* journal) {
    char name[16];
    std::string path;
    for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
        if (attempt > 0) {
            uint32_t id = GetID();
            PutU32(zas.bytes, zas::MessageID, id);
            PutU32(zas.bytes, zas::OriginalID, id);
        }
        ZasBaseName(name, zas);
        *base = std::string(folder) + name;
        path = *base + ".zas";
        if (NameTaken(path.c_str())) continue;
        if (journal) journal->Starting(base->c_str());
        auto files = std::make_unique<MessageFiles>(*base, cipher);
        int reserved = files->Reserve();
        if (reserved == kReserveDone) {
            copy.files = std::move(files);
            return true;
        }
        if (journal) journal->Abandoned(base->c_str());
        if (reserved == kReserveFailed) break;   // not a name clash: the folder refuses it
    }
    LogText(CZ("Chyba při založení souboru '%s'.\n"), path.c_str());
    return false;
}

// The D-file byte for byte into base + ".dat".
bool StoreRawCopy(MessageFiles& files, int dFile, BufferedFile* dReader) {
    std::string path = files.Path("dat");
    TrackedMemory buffer(kCopyChunk);
    bool ok = buffer.valid();
    {
        StoreFile out = files.Create("dat", plat::kWrOnly | plat::kCreat | plat::kExcl | plat::kBinary);
        ok = ok && out.ok();
        if (ok) {
            ReaderSeek(dFile, dReader, 0);
            for (;;) {
                long n = ReaderGetBytes(dFile, buffer.get(), kCopyChunk, dReader);
                if (n <= 0) break;
                if (WriteStoreFile(out.get(), buffer.get(), static_cast<unsigned>(n)) != n) {
                    ok = false;
                    break;
                }
            }
            if (dReader->error) ok = false;
        }
        if (out.ok() && out.Close() != 0) ok = false;
    }
    if (!ok) {
        plat::Remove(path.c_str());
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), path.c_str());
        return false;
    }
    DebugTrace(kTraceSteps, "    *dat zapsan\n");
    return true;
}

// Creates the letter and copies the message's header lines into it, from
// the start of the D-file up to and including the first empty line; the
// D-file's reader is left at the first body line.
bool StartLetter(ParseContext& walk, const std::string& base, int dFile, BufferedFile* dReader) {
    std::string path = base + ".dop";
    DebugTrace(kTraceSteps, "    *Zaklad jmena:%s\n", base.c_str());
    DebugTrace(kTraceSteps, "    *pom:%s\n", path.c_str());
    walk.letterFile = StoreFile(walk.cipher, path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
    if (!walk.letterFile.ok()) {
        LogText(CZ("Chyba při založení souboru '%s'.\n"), path.c_str());
        return false;
    }
    WriterInit(&walk.letterWriter, 1, 1);
    TrackedMemory line(kLineMax + 1);
    if (!line.valid()) return false;
    char* text = line.get<char>();
    ReaderSeek(dFile, dReader, 0);
    bool lineStart = true;
    bool ended = false;
    int file = walk.letterFile.get();
    while (ReaderReadLinePiece(dFile, text, dReader, kLineMax, &ended)) {
        bool emptyLine = lineStart && ended && text[0] == 0;
        if (ended)
            WriterPutLine(file, text, &walk.letterWriter);
        else
            WriterPutText(file, text, &walk.letterWriter);
        if (walk.letterWriter.error) {
            LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), path.c_str());
            return false;
        }
        lineStart = ended;
        if (emptyLine) break;
    }
    DebugTrace(kTraceSteps, "    *headers written\n");
    return true;
}

// The body into the letter and the attachment files.  false when a file
// could not be written.
bool WriteBody(ParseContext& walk, const std::string& base, const PtrList* headers, const char* mimeVersion,
               ZasRecord& zas) {
    if (!mimeVersion) {
        if (CopyPlainBody(walk) == kBodyWriteFailed) {
            LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), (base + ".dop").c_str());
            return false;
        }
        DebugTrace(kTraceSteps, "    *rfc822 letter written\n");
        return true;
    }
    // A base64 part with a character outside the alphabet ends the walk;
    // what was stored until then is the copy.  A file that could not be
    // written, though, would leave a copy that silently lacks parts of the
    // message: that copy fails as a whole.
    int result = ParseMessageBody(walk, headers);
    if (result == kBodyWriteFailed || result == kBodyReadFailed) return false;
    if (walk.tree && FindHtmlLetter(walk.tree.get(), nullptr)) {
        zas.bytes[zas::ContentFlags.offset] |= kContentHtmlLetter;
        DebugTrace(kTraceSteps, "    *html dopis pritomen\n");
    }
    DebugTrace(kTraceSteps, "    *mime message processed\n");
    return true;
}

// Flushes and closes the letter; a letter above kLetterSizeLimit becomes
// the attachment DOPIS.TXT.
bool FinishLetter(ParseContext& walk, const std::string& base, ZasRecord& zas) {
    std::string path = base + ".dop";
    bool ok = WriterFlush(walk.letterFile.get(), &walk.letterWriter) == 1 && !walk.letterWriter.error;
    long length = ok ? StoreFileLength(walk.letterFile.get()) : -1;
    if (walk.letterFile.Close() != 0) ok = false;
    if (!ok || length < 0) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), path.c_str());
        return false;
    }
    if (length <= kLetterSizeLimit) {
        if (walk.letterCharsetUnknown) zas.bytes[zas::ReceiptFlags.offset] |= kReceiptCharsetUnknown;
        return true;
    }
    std::string attachment = AttachmentPath(walk, walk.attachmentCount);
    if (attachment.empty() || plat::Rename(path.c_str(), attachment.c_str()) != 0) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), attachment.c_str());
        return false;
    }
    BrokenDownTime now;
    int32_t index = -1;
    if (RecordAttachment(walk, kLetterAttachmentName, kLetterAttachmentName, static_cast<uint32_t>(length),
                         GetNow(&now), &index) != 0)
        return false;
    PutU16(zas.bytes, zas::ZasFlags, static_cast<uint16_t>(GetU16(zas.bytes, zas::ZasFlags) & ~zas::kHasLetter));
    DebugTrace(kTraceSteps, CZ("   *Zasilka zapsána jako připojený soubor (velikost %ul>65500)\n"),
               static_cast<unsigned>(length));
    if (walk.tree) {
        if (MimePartNode* letter = FindLetterPart(walk.tree.get())) {
            letter->Kind = kPartAttachment;
            letter->AttachmentIndex = index;
        }
    }
    return true;
}

// base + ".mst" from the part tree, which is released afterwards.
bool WriteStructure(ParseContext& walk, MessageFiles& files) {
    PartTreePtr tree = std::move(walk.tree);
    int written = files.WriteStructure(tree.get());
    tree.reset();
    if (written == kStructureWritten || written == kStructureEmpty) return true;
    LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), files.Path("mst").c_str());
    return false;
}

// One type-3 entry: the address as a Pascal string in a 256-byte body and
// the full text in the companion.
bool WriteAddressEntry(int adr, int ad3, uint16_t flags, const std::string& address, const char* fullText) {
    uint8_t body[kAdrBodyBufferSize] = {};
    strC2PascalN(body, address.c_str(), kAdrBodyBufferSize - 1);
    return WriteAdrEntry(adr, ad3, 3, flags, body, fullText) == kAdrEntryDone;
}

uint16_t KindFlags(uint16_t kind) {
    switch (kind) {
        case kRecipientCc: return kAdrKindCc;
        case kRecipientReplyTo: return kAdrKindReplyTo;
        default: return 0;
    }
}

// base + ".adr" and ".ad3": the message's To, Cc and Reply-to addresses
// (Bcc and Return-Receipt-To never), then the sender.
bool WriteAddressFiles(MessageFiles& files, const PtrList* recipients, int32_t recipientIndex,
                       const RecipientEntry& sender) {
    StoreFile adr, ad3;
    if (files.CreateAddressFiles(&adr, &ad3) != kAdrCreated) {
        DebugTrace(kTraceSteps, CZ("    *Chyba při zakládání ADR souboru !\n"));
        return false;
    }
    bool ok = true;
    for (int i = 0; ok && i < PtrListCount(recipients); ++i) {
        const RecipientEntry* entry = RecipientAt(recipients, i);
        // Entries added for further mailboxes of one address repeat an
        // address already written.
        if (!entry || entry->Index != i) continue;
        if (entry->Kind != kRecipientTo && entry->Kind != kRecipientCc && entry->Kind != kRecipientReplyTo)
            continue;
        uint16_t flags = KindFlags(entry->Kind);
        if (i != recipientIndex) flags |= kAdrNotForThisCopy;
        DebugTrace(kTraceSteps, "    *whole address: %s\n", entry->FullText.c_str());
        TrackedMemory decoded = Adopt(DecodeHeaderText(entry->FullText.c_str()));
        const char* full = decoded.valid() ? decoded.get<char>() : entry->FullText.c_str();
        DebugTrace(kTraceSteps, "    *whole address: %s\n", full);
        ok = WriteAddressEntry(adr.get(), ad3.get(), flags, AddressText(*entry), full);
    }
    if (ok) {
        DebugTrace(kTraceSteps, "    *sender whole address: %s\n", sender.FullText.c_str());
        TrackedMemory decoded = Adopt(DecodeHeaderText(sender.FullText.c_str()));
        const char* full = decoded.valid() ? decoded.get<char>() : sender.FullText.c_str();
        ok = WriteAddressEntry(adr.get(), ad3.get(), kAdrOriginator, AddressText(sender), full);
    }
    if (adr.Close() != 0) ok = false;
    if (ad3.Close() != 0) ok = false;
    if (!ok) {
        DebugTrace(kTraceSteps, CZ("    *Chyba při zakládání ADR souboru !\n"));
        return false;
    }
    DebugTrace(kTraceSteps, CZ("   *ADR soubor(y) zapsán.\n"));
    return true;
}

// --- After the files.

void ArchiveCopy(ZasRecord& zas, const std::string& base, const RecipientEntry& recipient, int32_t userNumber) {
    int letterOption = ArchiveSetting(kArchiveLetterOption);
    int attachmentOption = ArchiveSetting(kArchiveAttachmentOption);
    if ((CallConfig()->bytes[poc::OptionWord13757.offset] & kArchiveReducedOption) &&
        !(GetU16(zas.bytes, zas::ZasFlags) & kZasFlagBit1)) {
        if (letterOption != 0) letterOption = 1;
        attachmentOption = 0;
    }
    if (!ArchivingAllowed(recipient.UserId.c_str())) {
        letterOption = 0;
        attachmentOption = 0;
        DebugTrace(kTraceSteps, "   *Archivace ve schrance '%s' neni povolena\n", recipient.UserId.c_str());
    } else {
        DebugTrace(kTraceSteps, "   *Archivace ve schrance '%s' povolena.\n", recipient.UserId.c_str());
    }
    int code = ArchiveMessage(zas.bytes, base.c_str(), letterOption, attachmentOption, userNumber);
    if (code != kArchiveMessageDone) DebugTrace(kTraceSteps, "    *Archiv: vysledek %d\n", code);
    DebugTrace(kTraceSteps, CZ("   *Zasilka zaarchivována.\n"));
}

// true when the plug-in asked for the copy to be deleted.
bool OfferToPlugin(const ZasRecord& zas, const std::string& base) {
    char user[16];
    GetPascalField(user, zas.bytes, zas::UserText);
    uint8_t deleteCopy = 0;
    DebugTrace(kTraceSteps, "    *pred fwd\n");
    ForwardMessage(base.c_str(), zas.bytes, user, &deleteCopy);
    DebugTrace(kTraceSteps, "    *po fwd\n");
    return deleteCopy != 0;
}

// The header record into the draft, which then carries the creation time
// and gets the record's name: from now on the copy is visible, and whole.  A
// record that another message put under that name meanwhile is never
// replaced: the copy fails, and the journal learns that the name went to
// another message.
bool PublishHeaderRecord(MessageFiles& files, const ZasRecord& zas, const std::string& base, CopyJournal* journal) {
    int published = files.Publish(zas, GetU32(zas.bytes, zas::CreatedTime));
    if (published == kPublishDone) return true;
    if (published == kPublishNameTaken && journal) journal->Abandoned(base.c_str());
    LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), (base + ".zas").c_str());
    return false;
}

void CountDelivery(const ZasRecord& zas, const RecipientEntry& recipient, const RecipientEntry& sender,
                   int dFile) {
    char office[16];
    PostOfficeNameText(office);
    if (std::strncmp(office, kAccountingOffice, std::strlen(kAccountingOffice)) != 0) return;
    if (!OpenAccounting()) {
        DebugTrace(kTraceSteps, "    *Chyba pri otevreni VAN.LOG.\n");
        return;
    }
    char user[16], target[16];
    GetPascalField(user, zas.bytes, zas::UserText);
    GetPascalField(target, zas.bytes, zas::OfficeText);
    std::string keyword = user[0] ? std::string(user) + "@" + target : std::string(target);
    AccountingWriteKeyword(keyword.c_str());
    char stamp[32];
    char text[96];
    std::snprintf(text, sizeof text, "I|1|0|%s|%ld||||", AccountingTimestamp(stamp), FileLength(dFile));
    AccountingWrite(text);
    AccountingWriteKeyword(AddressText(sender).c_str());
    AccountingWrite(AddressText(recipient).c_str());
    AccountingWrite("\r\n");
    CloseAccounting();
}

}  // namespace

// base + ".*" takes the header record's draft too, and a record that is
// not whole (written by a program that fills it last).
void RemoveUnfinishedCopy(const char* base) {
    std::string text = base;
    size_t slash = text.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    DeleteByMask((text + ".*").c_str());
    DeleteByMask((folder + "~is" + text.substr(folder.size()) + "*").c_str());
}

int WriteRecipientCopy(const RecipientEntry& recipient, const PtrList* headers, const PtrList* recipients,
                       const RecipientEntry& sender, int32_t recipientIndex, const char* mimeVersion,
                       int dFile, BufferedFile* dReader, char* messageName, CopyJournal* journal) {
    // The target folder (before an identifier is taken, so that a missing
    // folder changes nothing) and the header record.
    if (!CallConfig()) return kCopyNoFolder;
    Target target = TargetOf(recipient);
    char folder[kPathSize];
    if (!PrepareFolder(target, recipient, folder)) return kCopyNoFolder;
    ZasRecord zas;
    FillHeaderRecord(zas, recipient, headers, sender, mimeVersion);
    if (target == Target::RemoteOffice) SetRemoteRoute(recipient, zas);

    // The raw copy for mailboxes that allow POP3 retrieval.
    bool rawCopy = false;
    if (target == Target::LocalUser) {
        int pop3Allowed = 0, localName = 0;
        MailboxInternetFlags(recipient.UserId.c_str(), &pop3Allowed, &localName);
        rawCopy = pop3Allowed != 0;
    }

    // The copy's keys: the user's number for a local user; its files in the
    // post office's mode for new files.
    int32_t userNumber = target == Target::LocalUser ? static_cast<int32_t>(HexValue(recipient.UserId.c_str())) : 0;
    StoreCipher cipher =
        MakeStoreCipher(FullStoreKeyPascal(), userNumber, static_cast<uint8_t>(StoreCipherKind()));

    // The files; leaving on a failure from here on deletes them again.
    CopyFiles copy;
    std::string base;
    if (!ReserveCopyBase(copy, zas, folder, cipher, &base, journal)) return kCopyWriteFailed;
    MessageFiles& files = *copy.files;
    ParseContext& walk = copy.walk;
    walk.cipher = cipher;
    walk.dFile = dFile;
    walk.dReader = dReader;
    walk.base = base;
    walk.mailboxName = target == Target::LocalUser ? recipient.UserId : std::string();
    walk.base52 = (ShortNameOptions() & 0x0001) != 0;
    walk.zas = &zas;

    if (rawCopy && !StoreRawCopy(files, dFile, dReader)) return kCopyWriteFailed;
    if (!StartLetter(walk, base, dFile, dReader)) return kCopyWriteFailed;
    if (!WriteBody(walk, base, headers, mimeVersion, zas)) return kCopyWriteFailed;
    if (!FinishLetter(walk, base, zas)) return kCopyWriteFailed;
    if (CloseAttachmentLists(walk) != 0) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), (base + ".sou").c_str());
        return kCopyWriteFailed;
    }
    PutU32(zas.bytes, zas::AttachmentCount, static_cast<uint32_t>(walk.attachmentCount));
    if (!mimeVersion) walk.tree.reset();
    if (!WriteStructure(walk, files)) return kCopyWriteFailed;
    if (!WriteAddressFiles(files, recipients, recipientIndex, sender)) return kCopyWriteFailed;

    // The archive.
    if (target == Target::LocalUser) ArchiveCopy(zas, base, recipient, userNumber);

    // The forwarding plug-in, which may ask for the copy to go.
    uint8_t route = zas.bytes[zas::Route.offset];
    bool local = route == kRouteLocal || route == kRouteLocalAlias;
    bool deleteAsked = local && OfferToPlugin(zas, base);

    // The header record last: from now on the copy is complete.
    if (deleteAsked) {
        files.RemoveMade();
        DebugTrace(kTraceSteps, CZ("    *Zásilka vymazana podle nastaveni ASF: %s\n"), base.c_str());
    } else {
        if (journal && !journal->Completing(base.c_str())) return kCopyWriteFailed;
        if (!PublishHeaderRecord(files, zas, base, journal)) return kCopyWriteFailed;
        if (local && target == Target::LocalUser) {
            // Announced once the copy is visible (its record may wait for its batch).
            std::string box = folder;
            uint32_t id = GetU32(zas.bytes, zas::MessageID);
            WhenZasVisible(base, [box, id] {
                int code = LogMailboxChange(box.c_str(), id, kMailboxChangeNewMessage, nullptr);
                if (code != kChangeLogOk) DebugTrace(kTraceSteps, "    *LogMailboxChange=%d\n", code);
            });
        }
    }
    DebugTrace(kTraceSteps, CZ("    *Zapsána zásilka: %s\n"), base.c_str());

    // The accounting record.
    CountDelivery(zas, recipient, sender, dFile);
    if (messageName) std::snprintf(messageName, kPathSize, "%s", base.c_str());
    return kCopyWritten;
}

}  // namespace rz
