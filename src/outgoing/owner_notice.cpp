// owner_notice.cpp - see owner_notice.h.
#include "outgoing/owner_notice.h"

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/rfc822_date.h"
#include "outgoing/queued_message.h"
#include "post/notification.h"
#include "post/queue_files.h"
#include "store/config.h"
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

int QueueOwnerNotice(const std::string& queueFolder, const ZasRecord& record, const std::string& ownerAddress,
                     const std::vector<std::string>& lines) {
    char owner[16];
    GetPascalField(owner, record.bytes, zas::OwnerId);
    if (queueFolder.empty() || owner[0] == 0) return kOwnerNoticeNotQueued;
    auto dropped = [&]() {
        LogText(CZ("Oznámení pro %s se nepodařilo zapsat.\n"), owner);
        return kOwnerNoticeNotQueued;
    };
    // Both names are taken before anything is written, the X-file written
    // last: the walk never takes the notice before it is complete, and no
    // file of the queue is overwritten.
    QueuePairReservation pair;
    if (ReserveQueuePair(queueFolder.c_str(), kQueuePairEndings, &pair) != kPairReserved) return dropped();

    BrokenDownTime now;
    GetNow(&now);
    char date[kRfc822DateSize];
    FormatRfc822Date(date, now);
    std::string text;
    text += std::string("Date: ") + date + "\r\n";
    text += "From: " + Printable(NotificationSender()) + "\r\n";
    text += "To: " + Printable(ownerAddress.empty() ? std::string(owner) : ownerAddress) + "\r\n";
    text += std::string("Subject: ") + kNonDeliveryNotification + "\r\n";
    text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=windows-1250\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    text += Printable(MessageSummary(record)) + "\r\n\r\n";
    for (const std::string& l : lines) text += Printable(l) + "\r\n";

    // Both files reach stable storage before the notice counts as queued.
    if (!pair.WriteData(text) || !pair.Complete(CommandFileBytes(owner, owner), true)) return dropped();
    return kOwnerNoticeQueued;
}

}  // namespace rz
