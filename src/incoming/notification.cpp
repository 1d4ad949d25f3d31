// notification.cpp - see notification.h.
#include "incoming/notification.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "common/text.h"
#include "incoming/address_mapping.h"
#include "incoming/internet_config_state.h"
#include "mime/charsets.h"
#include "mime/rfc822_date.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/config.h"
#include "store/ids.h"

namespace rz {

namespace {

// Lines of a plain file, LF ends; false when a write failed.
class PlainWriter {
public:
    explicit PlainWriter(const std::string& path)
        : file_(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0666) {}
    bool ok() const { return file_.valid(); }
    // Text only gathers in memory here. Nothing reaches the disk before Finish, so a write error
    // shows up there and not at the single line.
    void Line(const std::string& text) {
        text_ += text;
        text_ += '\n';
    }
    // Writes what was collected and closes the file; false on any failure.
    bool Finish() {
        if (!file_.valid()) return false;
        bool ok = true;
        size_t done = 0;
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped: of
        // 10 bytes with 6 taken, the next call offers 4 from offset 6. A result of 0 counts as
        // failure, otherwise the loop could spin forever.
        while (ok && done < text_.size()) {
            int n = plat::Write(file_.get(), text_.data() + done, static_cast<unsigned>(text_.size() - done));
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        // Close comes first in the condition so that it runs even after a failed write; a failing
        // close also makes the result false.
        return file_.Close() == 0 && ok;
    }

private:
    TrackedFile file_;
    std::string text_;
};

std::string Ascii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) > 127) c = static_cast<char>(TransliterateToAscii(static_cast<uint8_t>(c)));
    return out;
}

}  // namespace

std::string NotificationSender() {
    std::string sender = "mailer";
    const char* domain = HeldInternetDomain();
    if (domain && *domain) sender += std::string("@") + domain;
    MapToExternalAddress(&sender);
    return sender;
}

int QueueNotification(const char* queueFolder, const char* sender, const char* recipient,
                      const char* subject, const std::vector<std::string>& lines) {
    uint32_t id = GetID();
    char name[32];
    // Zero padding keeps the name at eight digits: id 0x1A2B gives "00001a2b" here and "00001A2B"
    // in the Message-ID.
    std::snprintf(name, sizeof name, "%8.8" PRIx32, id);
    std::string base = std::string(queueFolder) + name;
    std::string message = base + ".dat", envelope = base + ".xq";

    BrokenDownTime now;
    GetNow(&now);
    char date[kRfc822DateSize];
    FormatRfc822Date(date, now);
    char messageId[300];
    std::snprintf(messageId, sizeof messageId, "<%8.8" PRIX32 "@%s>", id,
                  InetConfig ? InternetDomain(InetConfig) : "RODED");
    bool haveSubject = subject && *subject;

    // The message is completed and closed before the envelope is created, so an envelope never
    // appears ahead of its text.
    PlainWriter text(message);
    if (!text.ok()) return kNotificationNotQueued;
    text.Line(std::string("Date: ") + date);
    text.Line(std::string("Message-ID: ") + messageId);
    text.Line(std::string("From: ") + sender);
    text.Line(std::string("To: ") + recipient);
    if (haveSubject) text.Line(std::string("Subject: ") + subject);
    text.Line("");
    for (const std::string& line : lines) text.Line(Ascii(line));
    if (!text.Finish()) {
        plat::Remove(message.c_str());
        return kNotificationNotQueued;
    }

    PlainWriter env(envelope);
    if (env.ok()) {
        env.Line(std::string("S ") + sender);
        env.Line(std::string("R ") + recipient);
        env.Line("TS " + std::to_string(static_cast<long long>(plat::Now())));
        if (haveSubject) env.Line(std::string("V ") + subject);
        if (env.Finish()) return kNotificationQueued;
    }
    // Reached when the envelope could not be opened as well as when writing it failed; the
    // finished message goes too.
    plat::Remove(envelope.c_str());
    plat::Remove(message.c_str());
    return kNotificationNotQueued;
}

}  // namespace rz
