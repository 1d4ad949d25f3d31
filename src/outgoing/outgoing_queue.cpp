// outgoing_queue.cpp - see outgoing_queue.h.
//
// The walk, message by message: open the header, check it (kind, owner,
// archive mark, expiry, not-before time), lock it, mark it in progress,
// compose it unless its prepared text exists, read its envelope, open the
// session when none is open, send, and file the message by the result.
#include "outgoing/outgoing_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "incoming/address_mapping.h"
#include "incoming/queue_files.h"
#include "outgoing/address_headers.h"
#include "outgoing/message_addresses.h"
#include "outgoing/owner_notice.h"
#include "outgoing/queued_message.h"
#include "outgoing/queued_notifications.h"
#include "outgoing/smtp_client.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/archive.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/record_layout.h"
#include "store/store_file.h"

namespace rz {

namespace {

constexpr uint8_t kArchiveWaiting = 0xFF;
constexpr uint32_t kArchiveWaitRoundMs = 1000;
constexpr char kRouteDirect = 'D';

uint32_t StoreNow() {
    BrokenDownTime t;
    return GetNow(&t);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The key sets and file modes of one message's store files.
void PrepareCipher(const ZasRecord& record) {
    static const uint8_t kEmpty[17] = {0};
    const uint8_t* key = Config ? FullStoreKeyPascal() : kEmpty;
    LoadReadKeySet(key, 0);
    LoadWriteKeySet(key, 0);
    ReadFileMode = record.bytes[zas::CipherMode.offset];
    NewFileMode = ReadFileMode;
}

// What a message's turn ended in, for the walk.
enum class Turn { kNext, kEndCall };

class Walk {
public:
    Walk(const char* localUser, const char* smtpServer, RiveZodeHostWindow* hostWindow, void* hostInstance,
         uint32_t statusMessage, const SendSettings& settings)
        : localUser_(localUser ? localUser : ""),
          smtpServer_(smtpServer ? smtpServer : ""),
          hostWindow_(hostWindow),
          hostInstance_(hostInstance),
          statusMessage_(statusMessage),
          settings_(settings) {
        queue_ = std::string(MailServerFolder()) + "vystupni/";
        setAside_ = queue_ + "odstaven/";
        sent_ = std::string(MailServerFolder()) + "prackom/";
    }
    ~Walk() { CloseSession(); }

    int32_t Run();

private:
    bool Pass(const std::string& folder);
    Turn Message(const std::string& folder, const std::string& foundName, const std::vector<std::string>& files);
    Turn SendPrepared(QueuedMessage* m);
    void SetAside(QueuedMessage* m, const std::string& reason, bool box, const std::string& ownerAddress,
                  const std::vector<std::string>& details = {});
    bool SendNotifications();
    int OpenSession();
    void CloseSession();

    std::string localUser_, smtpServer_;
    RiveZodeHostWindow* hostWindow_;
    void* hostInstance_;
    uint32_t statusMessage_;
    const SendSettings& settings_;
    std::string queue_, setAside_, sent_;
    bool sessionOpen_ = false;
    ConnHandle handle_ = 0;
    std::vector<std::string> waiting_;  // messages marked for archiving in this round
    bool lastLockInvalid_ = false;
    int32_t endResult_ = -1;            // set when the call must end at once
};

int Walk::OpenSession() {
    if (sessionOpen_ && SmtpSessionOpen(handle_)) return kSmtpOpenOk;
    sessionOpen_ = false;
    int opened = SmtpOpenSession(&handle_, smtpServer_.c_str(), hostWindow_, hostInstance_, statusMessage_, false);
    if (opened == kSmtpOpenOk) sessionOpen_ = true;
    return opened;
}

void Walk::CloseSession() {
    if (sessionOpen_) SmtpCloseSession(handle_);
    sessionOpen_ = false;
}

// The message to the set-aside folder, the box (for the reasons that have
// one) and, once it has moved, a notice in the owner's mailbox: a host
// without anyone at its screen shows the box to nobody.
void Walk::SetAside(QueuedMessage* m, const std::string& reason, bool box, const std::string& ownerAddress,
                    const std::vector<std::string>& details) {
    // A message that could not be moved stays queued for the next call: no
    // box or notice may say it was set aside.
    if (!SetMessageAside(m, setAside_)) return;
    if (box) ShowSetAsideBox(hostWindow_, m->record, reason);
    if (!IncomingQueueReady || IncomingQueueFolder[0] == 0) return;
    std::vector<std::string> lines = {CZ("Zásilka byla odložena:")};
    if (!reason.empty()) lines.push_back(reason);
    lines.insert(lines.end(), details.begin(), details.end());
    QueueOwnerNotice(IncomingQueueFolder, m->record, ownerAddress, lines);
}

Turn Walk::SendPrepared(QueuedMessage* m) {
    // Step 12 and 13: the envelope.
    std::string sender;
    SmtpRecipientList recipients;
    int addresses = ReadMessageAddresses((m->basePath + "adr").c_str(), &sender, &recipients);
    // Without an originator the owner's Internet address is the sender, as
    // in the From header the composer writes.
    if (addresses == kAddressesNoSender) {
        sender = OwnerInternetAddress(m->record);
        if (!sender.empty()) addresses = kAddressesOk;
    }
    // The envelope sender is the address the From header shows: mapped to
    // its external form.
    if (addresses == kAddressesOk) MapToExternalAddress(&sender);
    if (addresses != kAddressesOk) {
        std::string reason = CZ("Chybná adresovací informace.");
        ReportStatus("%s", reason.c_str());
        SetAside(m, reason, true, sender);
        return Turn::kNext;
    }
    for (SmtpRecipient* r = recipients.head; r != nullptr; r = r->next) r->pending = 1;

    // Step 14: the session, opened by the first message that needs it.
    if (int opened = OpenSession(); opened != kSmtpOpenOk) {
        PutU32(m->record.bytes, zas::LastAttemptTime, StoreNow());
        ReleaseQueuedMessage(m);
        endResult_ = kSendSessionBase + opened;
        return Turn::kEndCall;
    }

    // Step 15: the transfer.
    time_t started = plat::Now();
    PrepareCipher(m->record);
    int sent = SmtpSendMessage(handle_, sender.c_str(), &recipients, (m->basePath + "dat").c_str(), true, true);
    PutU32(m->record.bytes, zas::LastAttemptTime, StoreNow());

    // Step 16: filed by the result.
    switch (sent) {
    case kSmtpSent: {
        uint16_t flags = GetU16(m->record.bytes, zas::ZasFlags);
        PutU16(m->record.bytes, zas::ZasFlags, static_cast<uint16_t>(flags & ~zas::kClearedAfterSend));
        time_t took = plat::Now() - started;
        if (took < 0) took = 0;
        PutU16(m->record.bytes, zas::SendDuration, static_cast<uint16_t>(took > 0xFFFF ? 0xFFFF : took));
        FinishSentMessage(m, sent_);
        ZapisPrijetiOdeslaniDoArchivuXX(m->record.bytes, Config);
        // Recipients refused while others were accepted: the owner learns
        // which ones, with the server's reply.
        if (std::vector<std::string> refused = RefusedRecipientLines(recipients); !refused.empty() && IncomingQueueReady &&
                                                                             IncomingQueueFolder[0] != 0) {
            refused.insert(refused.begin(), CZ("Zásilka nebyla doručena těmto adresátům:"));
            QueueOwnerNotice(IncomingQueueFolder, m->record, sender, refused);
        }
        break;
    }
    case kSmtpRefused:
        // Refused only for now (all recipients with 4xx): kept for a later
        // attempt rather than set aside for good.
        if (recipients.AnyDeferred()) {
            ReleaseQueuedMessage(m);
            break;
        }
        SetAside(m, CZ("Server zásilku odmítl."), false, sender, RefusedRecipientLines(recipients));
        break;
    case kSmtpNoFile:
        SetAside(m, CZ("Připravený text zásilky nelze otevřít."), false, sender);
        break;
    default:
        // 2, 4, 5, 6 and a session that is gone: kept for a later attempt.
        ReleaseQueuedMessage(m);
        break;
    }
    // A session whose connection failed is given up, and the next message
    // that needs one opens a new session: a dead connection would fail
    // every later message the same way.
    if (sent == kSmtpSocketError) SmtpDropSession(handle_);
    if (!SmtpSessionOpen(handle_)) sessionOpen_ = false;
    return Turn::kNext;
}

Turn Walk::Message(const std::string& folder, const std::string& foundName, const std::vector<std::string>& files) {
    uint32_t now = StoreNow();
    QueuedMessage m;
    m.files = files;
    m.filesKnown = true;
    PrepareCipher(m.record);  // the keys of the header files
    m.name = Lower(foundName);
    std::string path = folder + m.name;
    m.header = StoreFile(kReadKeySet, kModeStream, path.c_str(), plat::kRdWr | plat::kBinary);
    if (!m.header.ok()) return Turn::kNext;
    m.basePath = path.substr(0, path.size() - 3);

    uint8_t* r = m.record.bytes;
    if (StoreFileLength(m.header.get()) <= 0 ||
        ReadStoreFile(m.header.get(), r, kZasRecordSize) != static_cast<int>(kZasRecordSize) ||
        r[zas::Route.offset] != kRouteDirect)
        return Turn::kNext;
    if (std::strncmp(reinterpret_cast<const char*>(r + zas::OwnerId.offset + 1), localUser_.c_str(), 8) != 0 &&
        !IsRemoteKind())
        return Turn::kNext;
    if (r[zas::ArchivePart.offset] == kArchiveWaiting) {
        waiting_.push_back(path);
        return Turn::kNext;
    }
    uint32_t notAfter = GetU32(r, zas::NotAfter);
    if (notAfter != 0 && now > notAfter) {
        PrepareCipher(m.record);
        SetAside(&m, CZ("Překročeno koncové datum odeslání."), true, "");
        return Turn::kNext;
    }
    if (now < GetU32(r, zas::NotBefore)) return Turn::kNext;

    // Step 8: taken by this call, or skipped while another sender has it.
    int locked = LockRegion(m.header.get(), kMessageLockStart, kMessageLockLength);
    lastLockInvalid_ = !locked && LastLockError == EINVAL;
    if (!locked) return Turn::kNext;
    m.locked = true;

    ReportStatus(CZ("Zpracovávám zásilku %s..."), m.name.c_str());
    PutU16(r, zas::ZasFlags, static_cast<uint16_t>(GetU16(r, zas::ZasFlags) | zas::kSending));
    WriteQueuedRecord(&m);
    r[zas::AttemptCount.offset] = static_cast<uint8_t>(r[zas::AttemptCount.offset] + 1);

    // Step 11: the prepared text, unless it exists already.
    PrepareCipher(m.record);
    if (!FileExists((m.basePath + "dat").c_str())) {
        if (settings_.compose == nullptr) {
            ReleaseQueuedMessage(&m);
            return Turn::kNext;
        }
        ReportStatus("%s", CZ("Připravuji zásilku pro odeslání..."));
        int composed = settings_.compose(m.basePath.c_str(), m.record, true);
        PrepareCipher(m.record);
        // The composer's output is one of the message's files from now on.
        std::string dat = m.name.substr(0, m.name.size() - 3) + "dat";
        if (FileExists((m.basePath + "dat").c_str())) m.files.push_back(dat);
        if (composed != 0) {
            char reason[128];
            std::snprintf(reason, sizeof reason, CZ("Chyba při přípravě zásilky (%d)."), composed);
            ReportStatus("%s", reason);
            SetAside(&m, reason, true, "");
            return Turn::kNext;
        }
    }
    return SendPrepared(&m);
}

bool Walk::Pass(const std::string& folder) {
    // One listing serves the whole pass: the header files in the folder's
    // order, and each message's files (searching the folder again for every
    // message would make a pass quadratic in the queue's length).
    std::vector<std::string> names = ListFolder(folder, "*");
    std::unordered_map<std::string, std::vector<std::string>> byStem;
    for (const std::string& n : names) byStem[StemKey(n)].push_back(n);
    for (const std::string& name : names) {
        if (name.size() < 4 || CompareNoCase(name.c_str() + name.size() - 4, ".zas") != 0) continue;
        if (Message(folder, name, byStem[StemKey(name)]) == Turn::kEndCall) return false;
        if (InterruptionFlag) return false;
    }
    return true;
}

bool Walk::SendNotifications() {
    if (!settings_.sendNotifications || !IncomingQueueReady || IncomingQueueFolder[0] == 0) return true;
    std::string folder = IncomingQueueFolder;
    for (const std::string& xq : PendingNotifications(folder)) {
        if (InterruptionFlag) return false;
        if (int opened = OpenSession(); opened != kSmtpOpenOk) {
            endResult_ = kSendSessionBase + opened;
            return false;
        }
        int outcome = SendQueuedNotification(handle_, folder, xq);
        if (!SmtpSessionOpen(handle_)) sessionOpen_ = false;
        else if (outcome == kNotificationKept && ConnectionOf(handle_)->lastError != 0 &&
                 IsFatalSocketError(ConnectionOf(handle_)->lastError)) {
            SmtpDropSession(handle_);
            sessionOpen_ = false;
        }
    }
    return true;
}

int32_t Walk::Run() {
    uint32_t waitStart = plat::TickCount();
    for (;;) {
        waiting_.clear();
        bool goOn = Pass(queue_) && Pass(queue_ + "internet.d/");
        if (goOn) goOn = SendNotifications();
        if (!goOn || InterruptionFlag || waiting_.empty()) break;
        if (plat::TickCount() - waitStart >= settings_.archiveWaitMs) {
            // A message that stays marked must not hold the call for ever:
            // the call ends as if the queue were done.
            std::string names;
            for (const std::string& w : waiting_) names += " " + w;
            LogText(CZ("Zásilky stále čekají na zaarchivování:%s\n"), names.c_str());
            break;
        }
        ReportStatus("%s", CZ("Čekám na zaarchivování zásilky..."));
        CloseSession();
        WaitPumping(kArchiveWaitRoundMs);
        if (InterruptionFlag) break;
    }
    CloseSession();
    int32_t result = endResult_ >= 0 ? endResult_ : (InterruptionFlag ? kSendInterrupted : kSendDone);
    if (lastLockInvalid_ && (result == kSendDone || result == kSendInterrupted)) result = kSendLockInvalid;
    return result;
}

}  // namespace

int32_t SendQueuedMessages(const char* localUser, const char* smtpServer, RiveZodeHostWindow* hostWindow,
                           void* hostInstance, uint32_t statusMessage, const SendSettings& settings) {
    Walk walk(localUser, smtpServer, hostWindow, hostInstance, statusMessage, settings);
    return walk.Run();
}

}  // namespace rz
