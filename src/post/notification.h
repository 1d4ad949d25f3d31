// notification.h - delivery and non-delivery notifications: a short plain
// text Internet message about an incoming message, left in the incoming
// queue folder for sending.
//
// A notification is two plain files named by a fresh message identifier in
// eight lowercase hexadecimal digits:
//   <id>.dat  the RFC 822 message, LF line ends: Date, Message-ID, From, To,
//             Subject (when not empty), an empty line, the text lines with
//             every byte above 127 transliterated to ASCII;
//   <id>.xq   its envelope, LF line ends: "S <sender>", "R <recipient>",
//             "TS <creation time, seconds since 1970 UTC>", "V <subject>"
//             (only when the subject is not empty).
// Both names are taken by exclusive creation (ReserveQueuePair): an
// identifier whose names are taken is passed over for the next one, and no
// file is ever overwritten; the envelope gets its lines only once the
// message file is complete.  Nothing here is reported: a notification that
// cannot be written is dropped (no half pair is left behind).
#pragma once

#include <string>
#include <vector>

namespace rz {

constexpr int kNotificationQueued = 1;
constexpr int kNotificationNotQueued = 0;

inline constexpr const char kDeliveryNotification[] = "Delivery Notification";
inline constexpr const char kNonDeliveryNotification[] = "Non-Delivery Notification";

// queueFolder ends with '/'.  kNotificationQueued or kNotificationNotQueued.
int QueueNotification(const char* queueFolder, const char* sender, const char* recipient,
                      const char* subject, const std::vector<std::string>& lines);

// The notification's sender: "mailer", or "mailer@" + the gateway's Internet
// domain when one is configured, mapped to its external form.
std::string NotificationSender();

}  // namespace rz
