// outgoing_draft.cpp - see outgoing_draft.h.
#include "outgoing_draft.h"

#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/ptr_list.h"
#include "common/text.h"
#include "mime/part_names.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/config.h"
#include "store/message_files.h"
#include "store/mim_file.h"
#include "store/store_file.h"
#include "store/zas_record.h"

namespace cli {

namespace {

// Bounds a single write in WriteAll and a single read in CopyAttachmentFile, so memory use for an
// attachment does not grow with its size.
constexpr unsigned kPiece = 32768;

// Creates the name list together with its owner. The pointer can be null, which WriteAttachments
// checks before the first use.
struct NameListOwner {
    rz::PtrListPtr list{rz::CreatePartNameList()};
};

// Writes everything of data; false on a short write.
bool WriteAll(int handle, const char* data, size_t size) {
    // Cuts the data into pieces of at most kPiece: 70000 bytes go out as 32768, 32768 and 4464.
    // Size 0 skips the loop and counts as success, so an empty piece from the letter source does
    // no harm.
    while (size > 0) {
        unsigned n = static_cast<unsigned>(size > kPiece ? kPiece : size);
        // The Keep variant is used because data is const and belongs to the caller, whereas
        // WriteStoreFile works inside the buffer it is given.
        if (rz::WriteStoreFileKeep(handle, data, n) != static_cast<int>(n)) return false;
        data += n;
        size -= n;
    }
    return true;
}

// 0, or a result code with *why.
int WriteLetter(const OutgoingDraft& m, rz::MessageFiles* files, bool* haveLetter, std::string* why) {
    *haveLetter = false;
    // A null letter source is no error: no dop file is created and *haveLetter stays false, which
    // FillHeader turns into a clear kHasLetter flag.
    if (!m.letter) return kDraftQueued;
    std::string path = files->Path("dop");
    rz::StoreFile dop = files->Create("dop");
    if (!dop.ok()) {
        *why = "cannot create " + path;
        return kDraftWriteFailed;
    }
    uint64_t total = 0;
    std::string piece;
    while (true) {
        if (m.interrupted && m.interrupted()) {
            *why = "interrupted";
            return kDraftInterrupted;
        }
        piece.clear();
        int r = m.letter(&piece, why);
        // The source has set *why itself by its contract, so no message is added here.
        if (r < 0) return kDraftInputFailed;
        if (r == 0) break;
        if (!WriteAll(dop.get(), piece.data(), piece.size())) {
            *why = "cannot write " + path;
            return kDraftWriteFailed;
        }
        // Counts the bytes really written, because a source may deliver nothing but empty pieces
        // before it ends; that case is treated below like having no letter.
        total += piece.size();
    }
    // Closed explicitly so that a failure at this point is still reported as a write error, and so
    // that the file is no longer open if it has to be removed below.
    if (dop.Close() != 0) {
        *why = "cannot write " + path;
        return kDraftWriteFailed;
    }
    // An empty text is no letter: the message then consists of its
    // attachments.
    if (total == 0) {
        plat::Remove(path.c_str());
        return kDraftQueued;
    }
    *haveLetter = true;
    return kDraftQueued;
}

// Copies one attachment file into the store file target; its length in *size.
int CopyAttachmentFile(const OutgoingDraft& m, const std::string& source, const std::string& target,
                       rz::MessageFiles* files, uint32_t* size, std::string* why) {
    plat::FileStatus status;
    // A folder passes the status call but has no contents to copy, so it is refused along with a
    // path that cannot be examined.
    if (plat::Status(source.c_str(), &status) != 0 || status.isFolder) {
        *why = "cannot read the attachment " + source;
        return kDraftInputFailed;
    }
    // The attachment record stores the size in 32 bits. This check, together with the growth check
    // in the loop, keeps total at or below 0xFFFFFFFF, so the narrowing cast at the end loses
    // nothing.
    if (status.size > 0xFFFFFFFFull) {
        *why = "the attachment " + source + " is 4 GB or larger; an attachment record cannot hold its size";
        return kDraftInputFailed;
    }
    rz::TrackedFile in(source.c_str(), plat::kRdOnly | plat::kBinary);
    if (!in.valid()) {
        *why = "cannot read the attachment " + source;
        return kDraftInputFailed;
    }
    rz::StoreFile out = files->CreateAt(target);
    if (!out.ok()) {
        *why = "cannot create " + target;
        return kDraftWriteFailed;
    }
    rz::TrackedMemory buffer(kPiece);
    if (!buffer.valid()) {
        *why = "no memory";
        return kDraftWriteFailed;
    }
    // The size handed back is this count of copied bytes, not status.size: a file that shrank
    // meanwhile is recorded with the length that was really copied. An empty file ends at the
    // first read and gives size 0.
    uint64_t total = 0;
    while (true) {
        if (m.interrupted && m.interrupted()) {
            *why = "interrupted";
            return kDraftInterrupted;
        }
        int n = plat::Read(in.get(), buffer.get(), kPiece);
        if (n < 0) {
            *why = "cannot read the attachment " + source;
            return kDraftInputFailed;
        }
        if (n == 0) break;
        // WriteStoreFile uses the buffer as work space; it is refilled next.
        if (rz::WriteStoreFile(out.get(), buffer.get(), static_cast<unsigned>(n)) != n) {
            *why = "cannot write " + target;
            return kDraftWriteFailed;
        }
        total += static_cast<uint64_t>(n);
        // More than the file held when it was looked at: it is growing (or
        // is no plain file at all, like a pipe or a device), and what was
        // recorded would not be what is sent.
        if (total > status.size) {
            *why = "the attachment " + source + " changed while it was copied (or is not a plain file)";
            return kDraftInputFailed;
        }
    }
    if (out.Close() != 0) {
        *why = "cannot write " + target;
        return kDraftWriteFailed;
    }
    *size = static_cast<uint32_t>(total);
    return kDraftQueued;
}

// Each pass copies one file and appends one record to sou and one long name to so3. The three stay
// matched by position alone, so an attachment must not be skipped in one of them. Without
// attachments neither list file is created.
int WriteAttachments(const OutgoingDraft& m, bool base52, rz::MessageFiles* files, std::string* why) {
    if (m.attachments.empty()) return kDraftQueued;
    std::string souPath = files->Path("sou"), so3Path = files->Path("so3");
    rz::StoreFile sou = files->Create("sou");
    if (!sou.ok()) {
        *why = "cannot create " + souPath;
        return kDraftWriteFailed;
    }
    rz::StoreFile so3 = files->Create("so3");
    if (!so3.ok()) {
        *why = "cannot create " + so3Path;
        return kDraftWriteFailed;
    }
    // Lives across the whole loop, since RegisterPartName needs the names already given out to
    // keep a new one unique. Two attachments both called a.txt therefore end up with different
    // display names.
    NameListOwner names;
    if (!names.list) {
        *why = "no memory";
        return kDraftWriteFailed;
    }
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        const DraftAttachment& a = m.attachments[i];
        char code[4];
        // The code is derived from the position i, and base52 selects the naming scheme. The same
        // base52 value goes into the header flags through FillHeader; if the two differed, a
        // reader would look for the wrong file names.
        if (!rz::NameCode3(code, static_cast<int32_t>(i), base52)) {
            *why = "too many attachments";
            return kDraftWriteFailed;
        }
        uint32_t size = 0;
        // The path is built from the message's base name and the code, so the original file name
        // plays no part in the stored name. The callee has already set *why on failure.
        if (int rc = CopyAttachmentFile(m, a.path, files->Path(code), files, &size, why); rc != kDraftQueued)
            return rc;
        // The display names as the post office's own conversion makes them:
        // an 8.3 short name and a cleaned long name, both unique within the
        // message.
        rz::TrackedText shortCandidate(rz::MakeShortName(a.name.c_str()));
        rz::TrackedText longCandidate(rz::MakeLongName(a.name.c_str()));
        rz::TrackedText shortName, longName;
        if (!shortCandidate || !longCandidate ||
            !rz::RegisterPartName(names.list.get(), shortCandidate.get(), longCandidate.get(), shortName.Out(),
                                  longName.Out())) {
            *why = "no memory";
            return kDraftWriteFailed;
        }
        // Starts zeroed, so bytes not set below have a defined value in the file.
        rz::SouRecord record{};
        rz::SetPascalField(record.bytes, rz::sou::DisplayName, shortName.get());
        rz::BrokenDownTime now;
        rz::PutU32(record.bytes, rz::sou::RecordedTime, rz::GetNow(&now));
        rz::PutU32(record.bytes, rz::sou::Size, size);
        if (rz::WriteSouRecord(sou.get(), record) != rz::kSouDone ||
            rz::WriteTextAsPascal(so3.get(), longName.get()) != rz::kSouDone) {
            *why = "cannot write the attachment list " + souPath;
            return kDraftWriteFailed;
        }
    }
    if (sou.Close() != 0 || so3.Close() != 0) {
        *why = "cannot write the attachment list " + souPath;
        return kDraftWriteFailed;
    }
    return kDraftQueued;
}

// Writes the originator first and then the recipients in their given order, each to adr and ad3 by
// one WriteAdrEntry call so that the two files stay in step.
int WriteAddresses(const OutgoingDraft& m, rz::MessageFiles* files, std::string* why) {
    std::string path = files->Path("adr");
    rz::StoreFile adr, ad3;
    if (files->CreateAddressFiles(&adr, &ad3) != rz::kAdrCreated) {
        *why = "cannot create " + path;
        return kDraftWriteFailed;
    }
    auto entry = [&](const std::string& text, uint16_t flags) {
        // Builds a length-prefixed string: one length byte, then the characters. The length byte
        // limits it to 255, so a 300-character text is cut to 255 here, while its full text is
        // still passed separately as text.c_str().
        uint8_t body[rz::kAdrBodyBufferSize] = {0};
        size_t n = text.size() > 255 ? 255 : text.size();
        body[0] = static_cast<uint8_t>(n);
        std::memcpy(body + 1, text.data(), n);
        return rz::WriteAdrEntry(adr.get(), ad3.get(), 3, flags, body, text.c_str()) == rz::kAdrEntryDone;
    };
    bool ok = entry(m.originator, rz::kAdrOriginator);
    // Once one entry fails, ok stays false and the short circuit skips the remaining entries.
    for (const DraftRecipient& r : m.recipients) ok = ok && entry(r.text, r.flags);
    if (!ok || adr.Close() != 0 || ad3.Close() != 0) {
        *why = "cannot write " + path;
        return kDraftWriteFailed;
    }
    return kDraftQueued;
}

int WriteSwitches(const OutgoingDraft& m, rz::MessageFiles* files, std::string* why) {
    if (m.haveCharsetCode) {
        std::string path = files->Path("mim");
        // WriteMimSettings works by path and not through files->Create, so the name is registered
        // with files explicitly. Doing it before the write also covers a file that was only partly
        // written.
        files->Own(path);
        rz::MimSettings settings;
        settings.mimeFlag = 1;
        settings.charset = m.charsetCode;
        if (rz::WriteMimSettings(path.c_str(), files->cipher(), settings) != 0) {
            *why = "cannot write " + path;
            return kDraftWriteFailed;
        }
    }
    if (m.uuencode) {
        // Only the file's existence counts.
        std::string path = files->Path("uue");
        rz::StoreFile uue = files->Create("uue");
        if (!uue.ok()) {
            *why = "cannot create " + path;
            return kDraftWriteFailed;
        }
        if (uue.Close() != 0) {
            *why = "cannot write " + path;
            return kDraftWriteFailed;
        }
    }
    return kDraftQueued;
}

// Fills in the record that InitZasRecord prepared and does no writing itself. It runs after the
// other files are done, because haveLetter is known only once WriteLetter has read its source.
void FillHeader(const OutgoingDraft& m, bool haveLetter, bool base52, uint8_t cipherMode, rz::ZasRecord* z) {
    char office[16];
    rz::PostOfficeNameText(office, rz::CallConfig());
    // The sender as the post office names it (user and office), the owner
    // whose send call takes the message, and the first recipient.
    rz::SetPascalField(z->bytes, rz::zas::SenderText, m.owner.c_str());
    rz::SetPascalField(z->bytes, rz::zas::SourceOffice, office);
    rz::SetPascalField(z->bytes, rz::zas::OwnerId, m.owner.c_str());
    // Without recipients this is an empty string. The conditional yields a temporary copy, which
    // the const reference keeps alive to the end of the function.
    const std::string& first = m.recipients.empty() ? std::string() : m.recipients.front().text;
    rz::SetPascalField(z->bytes, rz::zas::RecipientText, first.substr(0, 30).c_str());
    rz::SetPascalField(z->bytes, rz::zas::OfficeText, "INTERNET");
    z->bytes[rz::zas::Route.offset] = 'D';
    rz::PutU32(z->bytes, rz::zas::AttachmentCount, static_cast<uint32_t>(m.attachments.size()));
    uint16_t flags = (haveLetter ? rz::zas::kHasLetter : 0) | (base52 ? rz::zas::kBase52Names : 0);
    rz::PutU16(z->bytes, rz::zas::ZasFlags, flags);
    rz::PutU32(z->bytes, rz::zas::NotBefore, m.notBefore);
    rz::PutU32(z->bytes, rz::zas::NotAfter, m.notAfter);
    rz::SetPascalField(z->bytes, rz::zas::Subject, m.subject.c_str());
    // Must be the mode the message's cipher was made with, since it tells a reader of the record
    // how the files were written.
    z->bytes[rz::zas::CipherMode.offset] = cipherMode;
}

}  // namespace

// Settles the folder, cipher and base name first, then runs the writers in turn. In the helpers
// kDraftQueued merely means that the step succeeded; another code goes straight back to the caller
// with the *why the helper set. Each such return leaves before files.Keep().
int WriteOutgoingDraft(const OutgoingDraft& m, std::string* folder, std::string* name, std::string* why) {
    *folder = std::string(rz::MailServerFolder()) + "vystupni/";
    if (rz::MakeFolders(folder->c_str()) != 0) {
        *why = "cannot create the outgoing queue folder " + *folder;
        return kDraftNoFolder;
    }
    // The outgoing queue's keys (number 0) and the post office's mode for
    // new files.
    uint8_t cipherMode = static_cast<uint8_t>(rz::StoreCipherKind(rz::CallConfig()));
    rz::StoreCipher cipher = rz::MakeStoreCipher(rz::FullStoreKeyPascal(rz::CallConfig()), 0, cipherMode);
    bool base52 = (rz::ShortNameOptions(rz::CallConfig()) & 1) != 0;

    // The base name is derived from the initialised record, so InitZasRecord has to come before
    // ZasBaseName.
    rz::ZasRecord zas;
    rz::InitZasRecord(&zas);
    char digits[9];
    *name = rz::ZasBaseName(digits, zas);
    rz::MessageFiles files(*folder + *name, cipher);
    // Tested before the first file is created, so a name clash cannot overwrite parts of a message
    // already in the queue.
    if (files.Exists("zas")) {
        *why = "the post office's message counter gave " + *name + ", which the queue already holds";
        return kDraftWriteFailed;
    }
    bool haveLetter = false;
    if (int rc = WriteLetter(m, &files, &haveLetter, why); rc != kDraftQueued) return rc;
    if (int rc = WriteAttachments(m, base52, &files, why); rc != kDraftQueued) return rc;
    if (int rc = WriteAddresses(m, &files, why); rc != kDraftQueued) return rc;
    if (int rc = WriteSwitches(m, &files, why); rc != kDraftQueued) return rc;
    // The header record makes the message visible to the sender: the last
    // moment to stop without leaving anything behind.
    if (m.interrupted && m.interrupted()) {
        *why = "interrupted";
        return kDraftInterrupted;
    }
    FillHeader(m, haveLetter, base52, cipherMode, &zas);
    if (files.WriteRecord(zas) != rz::kRecordWritten) {
        *why = "cannot write " + files.Path("zas");
        return kDraftWriteFailed;
    }
    // Reached only after the header record is written; from here on the files belong to the queue
    // and no longer to this call.
    files.Keep();
    return kDraftQueued;
}

}  // namespace cli
