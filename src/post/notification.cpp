// notification.cpp - see notification.h.
#include "post/notification.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/charsets.h"
#include "mime/rfc822_date.h"
#include "platform/clock.h"
#include "post/address_mapping.h"
#include "post/internet_config_state.h"
#include "post/queue_files.h"
#include "store/config.h"

namespace rz {

namespace {

// Replaces bytes one for one, so the length never changes; QueueNotification passes only the body
// lines through it.
std::string Ascii(const std::string& text) {
    std::string out = text;
    // The cast matters where char is signed: a byte such as 0xE1 would compare as negative and be
    // left as it is.
    for (char& c : out)
        if (static_cast<unsigned char>(c) > 127) c = static_cast<char>(TransliterateToAscii(static_cast<uint8_t>(c)));
    return out;
}

}  // namespace

// Uses the configuration already held and does not refresh it; with none held the domain is "" and
// plain "mailer" goes to the mapping.
std::string NotificationSender() {
    std::string sender = "mailer";
    const char* domain = HeldInternetDomain();
    if (domain && *domain) sender += std::string("@") + domain;
    MapToExternalAddress(&sender);
    return sender;
}

// sender and recipient must not be null, since both are appended to strings; subject may be null.
int QueueNotification(const char* queueFolder, const char* sender, const char* recipient,
                      const char* subject, const std::vector<std::string>& lines) {
    // Both names are taken first, the envelope last written: the sender
    // never finds an envelope whose message is not complete, and nothing
    // that had one of the names is overwritten.
    QueuePairReservation pair;
    if (ReserveQueuePair(queueFolder, kNotificationEndings, &pair) != kPairReserved) return kNotificationNotQueued;
    // The same number names the files and the message: 0x1a2b gives 00001a2b.dat and
    // <00001A2B@...>.
    uint32_t id = pair.id();

    BrokenDownTime now;
    GetNow(&now);
    char date[kRfc822DateSize];
    FormatRfc822Date(date, now);
    char messageId[300];
    // "RODED" is used only when no configuration record is held.
    std::snprintf(messageId, sizeof messageId, "<%8.8" PRIX32 "@%s>", id,
                  CallInternetConfig() ? InternetDomain(CallInternetConfig()) : "RODED");
    bool haveSubject = subject && *subject;

    // Lines end with LF.
    std::string text;
    auto line = [](std::string* to, const std::string& value) {
        *to += value;
        *to += '\n';
    };
    line(&text, std::string("Date: ") + date);
    line(&text, std::string("Message-ID: ") + messageId);
    line(&text, std::string("From: ") + sender);
    line(&text, std::string("To: ") + recipient);
    if (haveSubject) line(&text, std::string("Subject: ") + subject);
    // Ends the headers, so it must follow the last of them and precede the text.
    line(&text, "");
    for (const std::string& l : lines) line(&text, Ascii(l));
    if (!pair.WriteData(text)) return kNotificationNotQueued;  // the reservation removes both files

    std::string envelope;
    line(&envelope, std::string("S ") + sender);
    line(&envelope, std::string("R ") + recipient);
    line(&envelope, "TS " + std::to_string(static_cast<long long>(plat::Now())));
    if (haveSubject) line(&envelope, std::string("V ") + subject);
    // Complete closes the message file before writing the envelope and removes both on failure;
    // false skips the sync to disk.
    return pair.Complete(envelope, false) ? kNotificationQueued : kNotificationNotQueued;
}

}  // namespace rz
