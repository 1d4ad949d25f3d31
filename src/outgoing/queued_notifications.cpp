// queued_notifications.cpp - see queued_notifications.h.
#include "outgoing/queued_notifications.h"

#include <cstring>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "outgoing/message_addresses.h"
#include "outgoing/queued_message.h"
#include "outgoing/smtp_client.h"
#include "platform/files.h"
#include "store/store_file.h"

namespace rz {

namespace {

constexpr char kPostponed[] = "odlozeno/";
// An envelope larger than this is not a notification's.
constexpr long kEnvelopeMax = 65536;

bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// "<id>." of "<id>.xq".
std::string StemOf(const std::string& xqName) {
    size_t dot = xqName.find_last_of('.');
    return dot == std::string::npos ? xqName + "." : xqName.substr(0, dot + 1);
}

// Moves the pair into the queue's "odlozeno" folder: the envelope first,
// so that the pair is never taken again even if the text stays behind.
void Postpone(const std::string& folder, const std::string& stem) {
    std::string target = folder + kPostponed;
    plat::MakeFolders(target.c_str());
    for (const char* ext : {"xq", "dat"}) {
        std::string from = folder + stem + ext, to = target + stem + ext;
        if (plat::Rename(from.c_str(), to.c_str()) != 0)
            LogText(CZ("Oznámení %s se nepodařilo přesunout do %s\n"), from.c_str(), target.c_str());
    }
}

}  // namespace

bool ReadNotificationEnvelope(int handle, NotificationEnvelope* envelope) {
    envelope->sender.clear();
    envelope->recipients.clear();
    long length = plat::Length(handle);
    if (length < 0 || length > kEnvelopeMax) return false;
    std::string text(static_cast<size_t>(length), '\0');
    if (plat::Seek(handle, 0, SEEK_SET) != 0) return false;
    if (length > 0 && plat::Read(handle, text.data(), static_cast<unsigned>(length)) != length) return false;
    bool haveSender = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 2 || line[1] != ' ') continue;
        std::string value = line.substr(2);
        if (HasControl(value)) return false;
        // An address outside ASCII is refused by every server: such an
        // envelope is damaged.
        for (unsigned char c : FirstAddrSpec(value))
            if (c >= 0x80) return false;
        if (line[0] == 'S') {
            envelope->sender = FirstAddrSpec(value);
            haveSender = true;
        } else if (line[0] == 'R') {
            std::string spec = FirstAddrSpec(value);
            if (!spec.empty()) envelope->recipients.push_back(spec);
        }
    }
    return haveSender && !envelope->recipients.empty();
}

std::vector<std::string> PendingNotifications(const std::string& queueFolder) {
    std::vector<std::string> pending;
    for (const std::string& name : ListFolder(queueFolder, "*.xq")) {
        std::string dat = queueFolder + StemOf(name) + "dat";
        if (FileExists(dat.c_str())) pending.push_back(name);
    }
    return pending;
}

int SendQueuedNotification(ConnHandle handle, const std::string& folder, const std::string& xqName) {
    std::string stem = StemOf(xqName);
    TrackedFile xq((folder + xqName).c_str(), plat::kRdWr | plat::kBinary);
    if (!xq.valid()) return kNotificationKept;
    if (!LockRegion(xq.get(), 0, 0x7FFFFFFF)) return kNotificationKept;
    NotificationEnvelope envelope;
    if (!ReadNotificationEnvelope(xq.get(), &envelope)) {
        UnlockRegion(xq.get(), 0, 0x7FFFFFFF);
        xq.Close();
        Postpone(folder, stem);
        return kNotificationPostponed;
    }
    SmtpRecipientList list;
    for (const std::string& r : envelope.recipients) list.Append(r)->pending = 1;
    std::string dat = folder + stem + "dat";
    int sent = SmtpSendMessage(handle, envelope.sender.c_str(), &list, dat.c_str(), false, true);
    UnlockRegion(xq.get(), 0, 0x7FFFFFFF);
    xq.Close();
    switch (sent) {
    case kSmtpSent:
        plat::Remove((folder + xqName).c_str());
        plat::Remove(dat.c_str());
        return kNotificationSent;
    case kSmtpRefused:
        if (list.AnyDeferred()) return kNotificationKept;
        Postpone(folder, stem);
        return kNotificationPostponed;
    case kSmtpNoFile:
        Postpone(folder, stem);
        return kNotificationPostponed;
    case kSmtpNoSession:
        return kNotificationNoSession;
    default:
        return kNotificationKept;
    }
}

}  // namespace rz
