// queued_notifications.cpp - see queued_notifications.h.
#include "outgoing/queued_notifications.h"

#include <cstring>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/buffered_file.h"
#include "mime/encoded_words.h"
#include "mime/quoted_printable.h"
#include "outgoing/message_addresses.h"
#include "outgoing/message_head.h"
#include "outgoing/queued_message.h"
#include "outgoing/smtp_client.h"
#include "platform/files.h"
#include "store/store_file.h"

namespace rz {

namespace {

// Takes queued notification pairs from folder listing to final disposition. PendingNotifications
// picks the envelopes whose text file exists; SendQueuedNotification then locks one envelope,
// parses it with ReadNotificationEnvelope and passes its addresses and the text file's path to
// SmtpSendMessage. The result of that call decides whether the pair is deleted, moved aside by
// Postpone or left in place. The session handle must already be open, and the lock on the envelope
// is held until the send returns.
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
    // The last dot counts: "a.b.xq" gives "a.b.", and a name without a dot gets one added.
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

// --- The wire form of a notification's text.

// A head larger than this is not a notification's.
constexpr long kHeadMax = 65536;
// The longest line that SMTP carries (RFC 5321 4.5.3.1.6: 1000 with CR LF).
constexpr long kSmtpLineMax = 998;
// The composer's charset code of ISO-8859-2, and the encoders' code for a
// text already converted.
constexpr int kIso2Code = 4;
constexpr int kAsConverted = 255;
constexpr char kIso2Name[] = "ISO-8859-2";

bool IsEightBitOrLong(const std::string& line) {
    if (static_cast<long>(line.size()) > kSmtpLineMax) return true;
    for (unsigned char c : line)
        if (c >= 0x80) return true;
    return false;
}

// The text of a notification read as far as the wire form needs it: its
// head lines (without line ends), where its body starts, and whether any
// line holds a byte from 0x80 on or is longer than SMTP carries.  false
// when the file cannot be read or its head is not a notification's.
struct NotificationText {
    std::vector<std::string> head;
    long bodyStart = 0;
    bool needsMime = false;
    bool isMime = false;  // the head already declares a MIME form
};

bool ScanNotificationText(const std::string& path, NotificationText* text) {
    TrackedFile in(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!in.valid()) return false;
    BufferedFile reader;
    ReaderInitAt(&reader, 0, 0);
    uint8_t chunk[4096];
    std::string line;
    bool inHead = true, afterCr = false;
    long offset = 0, lineLength = 0;
    auto endLine = [&]() {
        if (inHead) {
            if (line.empty()) {
                inHead = false;
                text->bodyStart = offset;
            } else {
                if (IsEightBitOrLong(line)) text->needsMime = true;
                if (CompareNoCaseN(line.c_str(), "MIME-Version:", 13) == 0) text->isMime = true;
                text->head.push_back(line);
            }
            line.clear();
        }
        lineLength = 0;
    };
    for (;;) {
        long n = ReaderGetBytes(in.get(), chunk, sizeof chunk, &reader);
        if (n <= 0) break;
        for (long i = 0; i < n; ++i) {
            uint8_t c = chunk[i];
            ++offset;
            bool lfOfCrLf = afterCr && c == '\n';
            afterCr = c == '\r';
            if (lfOfCrLf) continue;
            if (c == '\r' || c == '\n') {
                endLine();
                continue;
            }
            if (inHead) {
                if (offset > kHeadMax) return false;
                line += static_cast<char>(c);
            } else if (c >= 0x80 || ++lineLength > kSmtpLineMax) {
                text->needsMime = true;
            }
        }
    }
    if (reader.error) return false;
    if (inHead) {
        if (!line.empty()) endLine();
        text->bodyStart = offset;
    }
    return true;
}

bool IsAddressField(const std::string& name) {
    for (const char* n : {"From", "To", "cc", "Reply-To", "Sender"})
        if (CompareNoCase(name.c_str(), n) == 0) return true;
    return false;
}

// One head field (its continuation lines joined) for the wire: as it
// stands when it is ASCII, else its value in ISO-8859-2 encoded words
// (RFC 2047), an address field's name only.  Empty when memory ran out.
std::string WireField(const std::string& field) {
    if (!IsEightBitOrLong(field)) return field;
    size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0) return AsciiText(HeadSafeText(field));
    std::string name = field.substr(0, colon);
    std::string value = field.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? std::string() : value.substr(start);
    std::string converted = OutputText(kIso2Code, HeadSafeText(value));
    int prefix = static_cast<int>(name.size()) + 2;
    char* encoded = IsAddressField(name) ? EncodeAddress(converted.c_str(), prefix, kIso2Name, kAsConverted)
                                         : EncodeHeaderText(converted.c_str(), kIso2Name, prefix, kAsConverted);
    if (!encoded) return std::string();
    std::string wire = name + ": " + encoded;
    TrackedFree(encoded);
    return wire;
}

// The notification's text as MIME: its head with encoded words where it
// held 8-bit bytes, then a text/plain part in ISO-8859-2, converted from
// the store's code page and quoted-printable (which also folds lines
// longer than SMTP carries).  false when it could not be written whole.
bool WriteMimeForm(const std::string& path, const NotificationText& text, const std::string& wirePath) {
    TrackedFile in(path.c_str(), plat::kRdOnly | plat::kBinary);
    TrackedFile out(wirePath.c_str(), plat::kWrOnly | plat::kTrunc | plat::kBinary);
    if (!in.valid() || !out.valid()) return false;
    BufferedFile writer;
    WriterInit(&writer, 0, 0);
    auto put = [&](const std::string& line) { return WriterPutLine(out.get(), line.c_str(), &writer) != 0; };
    std::string field;
    for (size_t i = 0; i <= text.head.size(); ++i) {
        bool continuation = i < text.head.size() && !text.head[i].empty() &&
                            (text.head[i][0] == ' ' || text.head[i][0] == '\t');
        if (continuation && !field.empty()) {
            field += text.head[i];
            continue;
        }
        // The part's own type and encoding follow the head; a stray one of
        // the text would contradict them.
        if (!field.empty() && CompareNoCaseN(field.c_str(), "Content-Type:", 13) != 0 &&
            CompareNoCaseN(field.c_str(), "Content-Transfer-Encoding:", 26) != 0) {
            std::string wire = WireField(field);
            if (wire.empty() || !put(wire)) return false;
        }
        field = i < text.head.size() ? text.head[i] : std::string();
    }
    if (!put("MIME-Version: 1.0") || !put(std::string("Content-Type: text/plain; charset=") + kIso2Name) ||
        !put("Content-Transfer-Encoding: quoted-printable") || !put(""))
        return false;
    if (plat::Seek(in.get(), text.bodyStart, SEEK_SET) != text.bodyStart) return false;
    BufferedFile reader;
    ReaderInitAt(&reader, 0, text.bodyStart);
    if (QpEncodeFile(in.get(), &reader, out.get(), &writer, kIso2Code) != 0 || reader.error) return false;
    return WriterFlush(out.get(), &writer) != 0 && out.Close() == 0;
}

// The file to send for the notification text at path: the text itself when
// it is plain ASCII with lines SMTP carries (or already MIME), else its MIME
// form in a temporary file that *temporary names (removed by the caller).
// Empty when the text cannot be read or is not a notification's (*damaged
// set), or when its MIME form could not be written (a later call tries
// again).
std::string WireFile(const std::string& path, std::string* temporary, bool* damaged) {
    temporary->clear();
    *damaged = false;
    NotificationText text;
    if (!ScanNotificationText(path, &text)) {
        *damaged = true;
        return std::string();
    }
    if (!text.needsMime || text.isMime) return path;
    *temporary = plat::CreateUniqueTempFile(TempFolder(), "rzn");
    if (temporary->empty()) return std::string();
    if (!WriteMimeForm(path, text, *temporary)) return std::string();
    return *temporary;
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
        if (line[0] != 'S' && line[0] != 'R') continue;  // "TS", "V": not used here, any bytes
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
    std::string temporary;
    bool damaged = false;
    std::string wire = WireFile(dat, &temporary, &damaged);
    struct RemoveLater {
        const std::string& path;
        ~RemoveLater() {
            if (!path.empty()) plat::Remove(path.c_str());
        }
    } removeLater{temporary};
    if (wire.empty()) {
        UnlockRegion(xq.get(), 0, 0x7FFFFFFF);
        xq.Close();
        if (!damaged) return kNotificationKept;
        Postpone(folder, stem);
        return kNotificationPostponed;
    }
    int sent = SmtpSendMessage(handle, envelope.sender.c_str(), &list, wire.c_str(), nullptr, true);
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
