// queued_notifications.h - the delivery and non-delivery notifications that
// the incoming side leaves in a user's incoming queue folder, sent by the
// send call over its SMTP session.
//
// A notification is a pair of plain files: "<id>.dat", the RFC 822 text,
// and "<id>.xq", its envelope, one item a line: "S <sender>", "R
// <recipient>" (one or more), and lines of other letters that are not used
// here ("TS", "V").  A pair is taken only while its .xq file can be locked
// (another sender working on it is left alone).  Accepted by the server, the
// pair is removed; refused for good (or with a damaged envelope), it is
// moved into the queue's "odlozeno" folder; otherwise it stays for a later
// call.
//
// What goes on the wire is clean whatever the text holds: a text that is
// ASCII with lines SMTP carries (at most 998 characters) is sent as it
// stands; any other (the store's code page 852 in its lines, bytes taken
// from the incoming message's head) is sent as MIME: its head fields with
// 8-bit bytes as RFC 2047 words, its body as one text/plain part in
// ISO-8859-2, converted from code page 852 and quoted-printable, from a
// temporary file that is removed again.  A text already declaring MIME is
// sent as it stands.  A text whose head is larger than a notification's
// (64 KiB) is set aside like a damaged envelope.
#pragma once

#include <string>
#include <vector>

#include "net/connection.h"

namespace rz {

struct NotificationEnvelope {
    std::string sender;
    std::vector<std::string> recipients;
};

// false when the file cannot be read or names no sender or no recipient.
bool ReadNotificationEnvelope(int handle, NotificationEnvelope* envelope);

// What became of one notification.
constexpr int kNotificationSent = 0;       // accepted; the pair is removed
constexpr int kNotificationKept = 1;       // refused for now, or not taken
constexpr int kNotificationPostponed = 2;  // refused for good; moved to "odlozeno"
constexpr int kNotificationNoSession = 3;  // the session is gone; the pair is kept

// The names of the notification envelopes ("*.xq" with a ".dat" beside
// them) waiting in queueFolder.
std::vector<std::string> PendingNotifications(const std::string& queueFolder);

// Sends the notification whose envelope is queueFolder + xqName over the
// open session handle.
int SendQueuedNotification(ConnHandle handle, const std::string& queueFolder, const std::string& xqName);

}  // namespace rz
