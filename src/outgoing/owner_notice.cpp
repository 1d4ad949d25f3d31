// owner_notice.cpp - see owner_notice.h.
#include "outgoing/owner_notice.h"

#include <cinttypes>
#include <cstdio>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "incoming/notification.h"
#include "incoming/queue_files.h"
#include "mime/rfc822_date.h"
#include "outgoing/queued_message.h"
#include "platform/files.h"
#include "store/config.h"
#include "store/ids.h"
#include "store/record_layout.h"

namespace rz {

namespace {

// Control characters (a reply could carry any) would break the head or the
// lines: they become blanks.
std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// Truncates an existing file, so the caller must check the name first. A false result can leave a
// partial file behind, which the caller removes.
bool WriteWhole(const std::string& path, const std::string& text) {
    TrackedFile f(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0666);
    if (!f.valid()) return false;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from done. Zero counts as
        // failure, otherwise the loop might never end.
        int n = plat::Write(f.get(), text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Success needs the sync and the close to succeed as well, since a write error may show up
    // only there.
    return plat::Sync(f.get()) == 0 && f.Close() == 0;
}

}  // namespace

std::vector<std::string> RefusedRecipientLines(const SmtpRecipientList& recipients) {
    std::vector<std::string> lines;
    for (const SmtpRecipient* r = recipients.head; r != nullptr; r = r->next) {
        if (!r->pending || r->outcome == kSmtpAccepted) continue;
        // The whole line is cleaned after joining, so a reply of several lines stays one notice
        // line, such as "  <a@b>: host: 550 no".
        lines.push_back(Printable("  <" + r->address + ">: " + r->server + ": " + r->replyText));
    }
    return lines;
}

// The text file is finished and synced before the command file is written, so delivery cannot find
// a command whose text is still incomplete.
int QueueOwnerNotice(const std::string& queueFolder, const ZasRecord& record, const std::string& ownerAddress,
                     const std::vector<std::string>& lines) {
    char owner[16];
    GetPascalField(owner, record.bytes, zas::OwnerId);
    if (queueFolder.empty() || owner[0] == 0) return kOwnerNoticeNotQueued;
    uint32_t id = GetID();
    char name[32];
    // The id is padded to eight lower-case hex digits: 0x1A2B gives "00001a2b" and the text file
    // "00001a2b.d".
    std::snprintf(name, sizeof name, "%8.8" PRIx32, id);
    std::string dFile = queueFolder + name + ".d";
    char xFile[300];
    XFileNameFor(dFile.c_str(), xFile, sizeof xFile);
    // WriteWhole would truncate a file of that name, so if either name is taken the notice is
    // given up and the existing pair stays untouched.
    if (FileExists(dFile.c_str()) || FileExists(xFile)) return kOwnerNoticeNotQueued;

    BrokenDownTime now;
    GetNow(&now);
    char date[kRfc822DateSize];
    FormatRfc822Date(date, now);
    std::string text;
    text += std::string("Date: ") + date + "\r\n";
    text += "From: " + Printable(NotificationSender()) + "\r\n";
    // The address is empty when, for example, a message is set aside as expired before its
    // envelope is read; the owner id then stands in the To line.
    text += "To: " + Printable(ownerAddress.empty() ? std::string(owner) : ownerAddress) + "\r\n";
    text += std::string("Subject: ") + kNonDeliveryNotification + "\r\n";
    text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=windows-1250\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    text += Printable(MessageSummary(record)) + "\r\n\r\n";
    // Each line is cleaned on its own, so the CR LF added here is the only line break a reason
    // line can bring in.
    for (const std::string& l : lines) text += Printable(l) + "\r\n";

    if (!WriteWhole(dFile, text)) {
        plat::Remove(dFile.c_str());
        LogText(CZ("Oznámení pro %s se nepodařilo zapsat.\n"), owner);
        return kOwnerNoticeNotQueued;
    }
    if (WriteCommandFile(xFile, owner, owner, true) != 0) {
        plat::Remove(dFile.c_str());
        LogText(CZ("Oznámení pro %s se nepodařilo zapsat.\n"), owner);
        return kOwnerNoticeNotQueued;
    }
    return kOwnerNoticeQueued;
}

}  // namespace rz
