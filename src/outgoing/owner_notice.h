// owner_notice.h - the notice an owner finds in the mailbox when a sent
// message did not reach some of its recipients, or was set aside and will
// not be sent: a short Internet message put into the owner's incoming
// queue as an own-form pair (D-file and X-file "XFILE", "P <owner>
// <owner>"), so that the ordinary delivery of the incoming queue stores it
// in the owner's mailbox.
//
// The text is plain, in Windows-1250 (8bit), and names the message (its
// creation time, addressee text and subject), then the reason: the refused
// addresses each with the server and its reply, or the reason it was set
// aside.  The pair is named by a fresh identifier and its names are taken
// by exclusive creation (ReserveQueuePair): no file of the queue is ever
// overwritten.  A notice that cannot be written is dropped (no half pair
// is left behind) and logged; it never changes the message's own fate.
#pragma once

#include <string>
#include <vector>

#include "outgoing/smtp_client.h"
#include "store/zas_record.h"

namespace rz {

constexpr int kOwnerNoticeQueued = 0;
constexpr int kOwnerNoticeNotQueued = 1;

// queueFolder: the owner's incoming queue (ending with '/').  ownerAddress:
// the address the notice is written to (the message's sender), shown in
// its head only.  lines: the reason, Windows-1250.
int QueueOwnerNotice(const std::string& queueFolder, const ZasRecord& record, const std::string& ownerAddress,
                     const std::vector<std::string>& lines);

// The reason lines of a partial refusal: every pending entry that was not
// accepted, with its server and reply.  Empty when all were accepted.
std::vector<std::string> RefusedRecipientLines(const SmtpRecipientList& recipients);

}  // namespace rz
