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
#include "outgoing/address_headers.h"
#include "outgoing/delivery_state.h"
#include "outgoing/message_addresses.h"
#include "outgoing/owner_notice.h"
#include "outgoing/queued_message.h"
#include "outgoing/queued_notifications.h"
#include "outgoing/smtp_client.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "post/address_mapping.h"
#include "post/internet_config_state.h"
#include "post/queue_files.h"
#include "store/archive.h"
#include "store/config.h"
#include "store/message_files.h"
#include "store/record_layout.h"
#include "store/store_file.h"
#include "store/zas_publish.h"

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

// The message's files, read with its cipher.
MessageFiles FilesOf(const QueuedMessage& m) {
    return MessageFiles(m.basePath.substr(0, m.basePath.size() - 1), m.cipher);
}

// What a message's turn ended in, for the walk.
enum class Turn { kNext, kEndCall };

// Seconds the message has been due: since its creation, or since its
// not-before time when that is later.
int64_t DueFor(const ZasRecord& record) {
    uint32_t created = GetU32(record.bytes, zas::CreatedTime);
    uint32_t notBefore = GetU32(record.bytes, zas::NotBefore);
    time_t since = TimeTFromPacked(notBefore > created ? notBefore : created);
    time_t now = plat::Now();
    return now > since ? static_cast<int64_t>(now - since) : 0;
}

bool PastNotAfter(const ZasRecord& record, uint32_t now) {
    uint32_t notAfter = GetU32(record.bytes, zas::NotAfter);
    return notAfter != 0 && now > notAfter;
}

// The notice lines of recipients with their server and reply.
std::vector<std::string> LinesOf(const std::vector<DeferredRecipient>& recipients) {
    SmtpRecipientList list;
    for (const DeferredRecipient& d : recipients) {
        SmtpRecipient* r = list.Append(d.address);
        r->pending = 1;
        r->outcome = kSmtpDeferred;
        r->server = d.server;
        r->replyText = d.reply;
    }
    return RefusedRecipientLines(list);
}

// A file this call made for the message is one of its files from now on
// (it moves with them, or goes with them).
void NoteFile(QueuedMessage* m, const char* extension) {
    std::string name = m->name.substr(0, m->name.size() - 3) + extension;
    for (const std::string& f : m->files)
        if (CompareNoCase(f.c_str(), name.c_str()) == 0) return;
    m->files.push_back(name);
}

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
    void Settle(QueuedMessage* m, const SmtpRecipientList& recipients, int sent, DeliveryState* state,
                const std::string& sender, time_t took);
    void FileSent(QueuedMessage* m, const DeliveryState& state, time_t took);
    void KeepSentUnfiled(QueuedMessage* m, const DeliveryState& before);
    Turn KeepForStorageFault(QueuedMessage* m, int fault, bool counted = true);
    bool KeepDeferred(QueuedMessage* m, DeliveryState* state, const std::vector<DeferredRecipient>& deferred,
                      const std::string& sender);
    std::vector<DeferredRecipient> StillAddressed(const QueuedMessage& m, std::string* sender);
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
    if (!InternetQueueReady() || InternetQueueFolder()[0] == 0) return;
    std::vector<std::string> lines = {CZ("Zásilka byla odložena:")};
    if (!reason.empty()) lines.push_back(reason);
    lines.insert(lines.end(), details.begin(), details.end());
    QueueOwnerNotice(InternetQueueFolder(), m->record, ownerAddress, lines);
}

Turn Walk::SendPrepared(QueuedMessage* m) {
    // Step 12 and 13: the envelope.
    std::string sender;
    SmtpRecipientList recipients;
    plat::ClearStorageFault();
    int addresses = ReadMessageAddresses(FilesOf(*m), &sender, &recipients);
    // Without an originator the owner's Internet address is the sender, as
    // in the From header the composer writes.
    if (addresses == kAddressesNoSender) {
        sender = OwnerInternetAddress(m->record);
        if (!sender.empty()) addresses = kAddressesOk;
    }
    // The envelope sender is the address the From header shows: mapped to
    // its external form.
    if (addresses == kAddressesOk) MapToExternalAddress(&sender);
    // An address file (or mapping) that cannot be read for a full disk or
    // an I/O error says nothing of the message's addressing.
    if (int fault = plat::LastStorageFault()) return KeepForStorageFault(m, fault);
    if (addresses != kAddressesOk) {
        std::string reason = CZ("Chybná adresovací informace.");
        ReportStatus("%s", reason.c_str());
        SetAside(m, reason, true, sender);
        return Turn::kNext;
    }
    // What earlier calls left: the recipients done with are not offered
    // again (their marks in the address file say the same, unless the call
    // that wrote the state ended before it could mark them).
    DeliveryState state;
    ReadDeliveryState(m->basePath, m->cipher, &state);
    if (int fault = plat::LastStorageFault()) return KeepForStorageFault(m, fault);
    int pending = 0;
    for (SmtpRecipient* r = recipients.head; r != nullptr; r = r->next) {
        r->pending = state.Done(r->address) ? 0 : 1;
        pending += static_cast<int>(r->pending);
    }
    if (pending == 0) {
        // Every recipient was done with before: the message is only filed.
        Settle(m, recipients, kSmtpRefused, &state, sender, 0);
        return Turn::kNext;
    }

    // Step 14: the session, opened by the first message that needs it.
    // No server said anything of the recipients: the message is kept as it
    // was.
    if (int opened = OpenSession(); opened != kSmtpOpenOk) {
        PutU32(m->record.bytes, zas::LastAttemptTime, StoreNow());
        ReleaseQueuedMessage(m);
        endResult_ = kSendSessionBase + opened;
        return Turn::kEndCall;
    }

    // Step 15: the transfer.
    time_t started = plat::Now();
    plat::ClearStorageFault();
    int sent =
        SmtpSendMessage(handle_, sender.c_str(), &recipients, (m->basePath + "dat").c_str(), &m->cipher, true);
    PutU32(m->record.bytes, zas::LastAttemptTime, StoreNow());
    // The prepared text could not be opened or read to its end for a fault
    // of the storage: the server got no final dot, and the message is kept.
    if ((sent == kSmtpNoFile || sent == kSmtpSocketError) && plat::LastStorageFault() != 0) {
        if (!SmtpSessionOpen(handle_)) sessionOpen_ = false;
        return KeepForStorageFault(m, plat::LastStorageFault());
    }

    // Step 16: filed by the result, recipient by recipient where the server
    // answered for them.  A lost connection (or a session gone) says
    // nothing of them: kept as it was.
    switch (sent) {
    case kSmtpSent:
    case kSmtpRefused:
    case kSmtpSenderRefused:
    case kSmtpDataRefused:
    case kSmtpTextDeferred:
        Settle(m, recipients, sent, &state, sender, plat::Now() - started);
        break;
    case kSmtpNoFile:
        SetAside(m, CZ("Připravený text zásilky nelze otevřít."), false, sender);
        break;
    default:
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

// The recipients the message still goes to, each with the last reply an
// attempt got (or that none was made), and the envelope's sender.
std::vector<DeferredRecipient> Walk::StillAddressed(const QueuedMessage& m, std::string* sender) {
    std::vector<DeferredRecipient> out;
    SmtpRecipientList recipients;
    int addresses = ReadMessageAddresses(FilesOf(m), sender, &recipients);
    if (addresses == kAddressesNoSender) *sender = OwnerInternetAddress(m.record);
    if (addresses == kAddressesOk || addresses == kAddressesNoSender) MapToExternalAddress(sender);
    DeliveryState state;
    ReadDeliveryState(m.basePath, m.cipher, &state);
    for (const SmtpRecipient* r = recipients.head; r != nullptr; r = r->next) {
        if (state.Done(r->address)) continue;
        if (const DeferredRecipient* d = state.DeferredOf(r->address)) out.push_back(*d);
        else out.push_back({r->address, smtpServer_, CZ("Zásilka dosud nebyla odeslána.")});
    }
    return out;
}

// After an attempt: every pending recipient is delivered (the server took
// the text for it), refused for good (5xx), or deferred (4xx, or a refusal
// of the whole transaction other than 5xx).  A message with deferred recipients is kept for them; one
// without is filed as sent when any recipient ever got it, else set aside.
void Walk::Settle(QueuedMessage* m, const SmtpRecipientList& recipients, int sent, DeliveryState* state,
                  const std::string& sender, time_t took) {
    std::vector<std::string> delivered;
    std::vector<DeferredRecipient> refused, deferred;
    // MAIL FROM, DATA or the text refused: that reply is every recipient's
    // whose RCPT TO was not refused by a reply of its own.
    bool whole = sent == kSmtpSenderRefused || sent == kSmtpDataRefused || sent == kSmtpTextDeferred;
    for (const SmtpRecipient* r = recipients.head; r != nullptr; r = r->next) {
        if (!r->pending) continue;
        DeferredRecipient d{r->address, r->server, r->replyText};
        int32_t outcome = r->outcome;
        if (whole && (outcome == kSmtpAccepted || sent == kSmtpSenderRefused)) {
            d = {r->address, recipients.refusalServer, recipients.refusalText};
            outcome = recipients.refusalCode / 100 == 5 ? kSmtpRejected : kSmtpDeferred;
        }
        if (sent == kSmtpSent && outcome == kSmtpAccepted) {
            delivered.push_back(r->address);
        } else if (outcome == kSmtpRejected || (sent == kSmtpRefused && outcome != kSmtpDeferred)) {
            // "Every recipient refused" counts an entry without a reply of
            // its own (an envelope the client would not send) as refused.
            if (d.reply.empty()) d = {r->address, smtpServer_, CZ("Server zásilku odmítl.")};
            refused.push_back(d);
        } else {
            if (d.reply.empty()) d = {r->address, smtpServer_, CZ("Server neodpověděl.")};
            deferred.push_back(d);
        }
    }
    std::vector<std::string> refusedLines = LinesOf(refused);
    auto tellRefused = [&]() {
        if (refusedLines.empty() || !InternetQueueReady() || InternetQueueFolder()[0] == 0) return;
        std::vector<std::string> lines = refusedLines;
        lines.insert(lines.begin(), CZ("Zásilka nebyla doručena těmto adresátům:"));
        QueueOwnerNotice(InternetQueueFolder(), m->record, sender, lines);
    };

    if (deferred.empty()) {
        if (delivered.empty() && state->delivered.empty()) {
            // Nobody took it, and nobody will: refused for good.
            SetAside(m, CZ("Server zásilku odmítl."), false, sender, refusedLines);
            return;
        }
        FileSent(m, *state, took);
        tellRefused();
        return;
    }

    // Kept for the deferred recipients: the others are done with.
    std::vector<std::string> done = delivered;
    for (const DeferredRecipient& d : refused) done.push_back(d.address);
    state->delivered.insert(state->delivered.end(), delivered.begin(), delivered.end());
    for (const DeferredRecipient& d : refused) state->refused.push_back(d.address);
    tellRefused();
    if (!done.empty() && MarkAddressesDone(m->basePath + "adr", m->cipher, done, true) != kMarksDone)
        LogText(CZ("Adresy zásilky %s se nepodařilo označit.\n"), m->name.c_str());
    // Set aside there, else back to the queue.
    if (KeepDeferred(m, state, deferred, sender)) ReleaseQueuedMessage(m);
}

// A message that goes to some recipients later: set aside when it is past
// its end date or has waited too long, else kept (true: the caller puts it
// back) with its owner told once that it is late.  The state goes to disk first: a message set aside
// carries it, and no later call sends a recipient done with a second copy.
bool Walk::KeepDeferred(QueuedMessage* m, DeliveryState* state, const std::vector<DeferredRecipient>& deferred,
                        const std::string& sender) {
    state->deferred = deferred;
    int64_t due = DueFor(m->record);
    const char* expired = PastNotAfter(m->record, StoreNow()) ? CZ("Překročeno koncové datum odeslání.")
                          : due > settings_.maxQueueLifetime
                              ? CZ("Překročena nejdelší doba čekání zásilky ve frontě.")
                              : nullptr;
    std::vector<std::string> lines = LinesOf(deferred);
    bool warn = expired == nullptr && settings_.delayWarningTime > 0 && !state->delayWarned &&
                due >= settings_.delayWarningTime && InternetQueueReady() && InternetQueueFolder()[0] != 0;
    if (warn) {
        std::vector<std::string> warning = {CZ("Zásilka zatím nebyla doručena těmto adresátům:")};
        warning.insert(warning.end(), lines.begin(), lines.end());
        warning.push_back(CZ("Pokusy o doručení budou pokračovat."));
        if (QueueOwnerNotice(InternetQueueFolder(), m->record, sender, warning) == kOwnerNoticeQueued)
            state->delayWarned = true;
    }
    if (WriteDeliveryState(m->basePath, m->cipher, *state)) NoteFile(m, kDeliveryStateExtension);
    else LogText(CZ("Stav doručení zásilky %s se nepodařilo zapsat.\n"), m->name.c_str());
    if (expired == nullptr) return true;
    lines.insert(lines.begin(), CZ("Zásilka nebyla doručena těmto adresátům:"));
    SetAside(m, expired, true, sender, lines);
    return false;
}

// Filed as sent and archived; the marks earlier attempts made in the
// address file are taken back first, so that the sent record names every
// recipient as the message was written.
void Walk::FileSent(QueuedMessage* m, const DeliveryState& state, time_t took) {
    std::vector<std::string> marked = state.delivered;
    marked.insert(marked.end(), state.refused.begin(), state.refused.end());
    if (!marked.empty() && MarkAddressesDone(m->basePath + "adr", m->cipher, marked, false) != kMarksDone)
        LogText(CZ("Adresy zásilky %s se nepodařilo označit.\n"), m->name.c_str());
    uint16_t flags = GetU16(m->record.bytes, zas::ZasFlags);
    PutU16(m->record.bytes, zas::ZasFlags, static_cast<uint16_t>(flags & ~zas::kClearedAfterSend));
    if (took < 0) took = 0;
    PutU16(m->record.bytes, zas::SendDuration, static_cast<uint16_t>(took > 0xFFFF ? 0xFFFF : took));
    plat::ClearStorageFault();
    int filed = kFiledDone;
    FinishSentMessage(m, sent_, &filed);
    if (filed == kFiledNotStored) {
        KeepSentUnfiled(m, state);
        return;
    }
    ZapisPrijetiOdeslaniDoArchivuXX(m->record.bytes, CallConfig());
}

// A message the server took that could not be filed (the sent folder could
// not be written) stays queued, with every recipient done with in its
// delivery state: the next call files it without sending it again.  When
// the state cannot be written either, the message is sent once more rather
// than lost.  A fault of the storage ends the walk.
void Walk::KeepSentUnfiled(QueuedMessage* m, const DeliveryState& before) {
    DeliveryState state = before;
    state.deferred.clear();
    std::string sender;
    SmtpRecipientList recipients;
    ReadMessageAddresses(FilesOf(*m), &sender, &recipients);
    for (const SmtpRecipient* r = recipients.head; r != nullptr; r = r->next)
        if (!state.Done(r->address)) state.delivered.push_back(r->address);
    if (!WriteDeliveryState(m->basePath, m->cipher, state))
        LogText(CZ("Stav doručení zásilky %s se nepodařilo zapsat.\n"), m->name.c_str());
    ReleaseQueuedMessage(m);
    if (int fault = plat::LastStorageFault()) {
        LogText(CZ("Odeslaná zásilka %s zůstává ve frontě: chyba %d při práci se soubory.\n"), m->name.c_str(),
                fault);
        endResult_ = kSendStorageFault;
    }
}

// A fault of the local storage (a full disk, an I/O error) is not the
// message's: it goes back to the queue as it was (counted: its attempt is
// not counted either), and the walk ends, as nothing can be stored now.
Turn Walk::KeepForStorageFault(QueuedMessage* m, int fault, bool counted) {
    LogText(CZ("Zásilka %s zůstává ve frontě: chyba %d při práci se soubory.\n"), m->name.c_str(), fault);
    if (counted) {
        uint8_t& attempts = m->record.bytes[zas::AttemptCount.offset];
        attempts = static_cast<uint8_t>(attempts - 1);
    }
    if (m->locked) ReleaseQueuedMessage(m);
    else m->header.Close();
    endResult_ = kSendStorageFault;
    return Turn::kEndCall;
}

Turn Walk::Message(const std::string& folder, const std::string& foundName, const std::vector<std::string>& files) {
    // A message is composed, sent and filed under one Internet
    // configuration and one set of address mappings: their files are each
    // tested for a change once for the message, not at every address read.
    ConfigCheckStep step;
    uint32_t now = StoreNow();
    QueuedMessage m;
    m.files = files;
    m.filesKnown = true;
    m.name = Lower(foundName);
    std::string path = folder + m.name;
    plat::ClearStorageFault();
    m.header = StoreFile(StoreCipher{OutgoingQueueKeys(), kModeStream}, path.c_str(), plat::kRdWr | plat::kBinary);
    if (!m.header.ok()) {
        if (int fault = plat::LastStorageFault()) return KeepForStorageFault(&m, fault, false);
        return Turn::kNext;
    }
    m.basePath = path.substr(0, path.size() - 3);

    uint8_t* r = m.record.bytes;
    if (StoreFileLength(m.header.get()) <= 0 ||
        ReadStoreFile(m.header.get(), r, kZasRecordSize) != static_cast<int>(kZasRecordSize) ||
        r[zas::Route.offset] != kRouteDirect) {
        if (int fault = plat::LastStorageFault()) return KeepForStorageFault(&m, fault, false);
        return Turn::kNext;
    }
    // The header decides how the message's other files are read and
    // written, for this message alone.
    m.cipher = QueuedMessageCipher(m.record);
    if (std::strncmp(reinterpret_cast<const char*>(r + zas::OwnerId.offset + 1), localUser_.c_str(), 8) != 0 &&
        !IsRemoteKind())
        return Turn::kNext;
    if (r[zas::ArchivePart.offset] == kArchiveWaiting) {
        waiting_.push_back(path);
        return Turn::kNext;
    }
    if (PastNotAfter(m.record, now)) {
        std::string sender;
        std::vector<std::string> lines = LinesOf(StillAddressed(m, &sender));
        if (!lines.empty()) lines.insert(lines.begin(), CZ("Zásilka nebyla doručena těmto adresátům:"));
        SetAside(&m, CZ("Překročeno koncové datum odeslání."), true, sender, lines);
        return Turn::kNext;
    }
    if (now < GetU32(r, zas::NotBefore)) return Turn::kNext;

    // Step 8: taken by this call, or skipped while another sender has it.
    int locked = LockRegion(m.header.get(), kMessageLockStart, kMessageLockLength);
    lastLockInvalid_ = !locked && LastLockError() == EINVAL;
    if (!locked) return Turn::kNext;
    m.locked = true;

    // A message left in progress: what a call that filed it left in the
    // queue (it died, or a removal failed) goes, and it is not sent again.
    if (GetU16(r, zas::ZasFlags) & zas::kSending) {
        switch (FiledAlready(m, sent_)) {
            case kFiledBefore: ClearFiledMessage(&m); return Turn::kNext;
            case kFiledUnknown: return KeepForStorageFault(&m, plat::LastStorageFault(), false);
            default: break;
        }
    }

    ReportStatus(CZ("Zpracovávám zásilku %s..."), m.name.c_str());
    PutU16(r, zas::ZasFlags, static_cast<uint16_t>(GetU16(r, zas::ZasFlags) | zas::kSending));
    plat::ClearStorageFault();
    if (!WriteQueuedRecord(&m) && plat::LastStorageFault() != 0)
        return KeepForStorageFault(&m, plat::LastStorageFault(), false);
    r[zas::AttemptCount.offset] = static_cast<uint8_t>(r[zas::AttemptCount.offset] + 1);

    // Step 11: the prepared text, unless it exists already.
    plat::ClearStorageFault();
    if (!FileExists((m.basePath + "dat").c_str())) {
        if (int fault = plat::LastStorageFault()) return KeepForStorageFault(&m, fault);
        if (settings_.compose == nullptr) {
            ReleaseQueuedMessage(&m);
            return Turn::kNext;
        }
        ReportStatus("%s", CZ("Připravuji zásilku pro odeslání..."));
        int composed = settings_.compose(m.basePath.c_str(), m.record, true);
        // The composer's output is one of the message's files from now on.
        std::string dat = m.name.substr(0, m.name.size() - 3) + "dat";
        if (FileExists((m.basePath + "dat").c_str())) m.files.push_back(dat);
        if (composed != 0 && plat::LastStorageFault() != 0) {
            // A text cut short by the fault must not be sent as it is later.
            plat::Remove((m.basePath + "dat").c_str());
            return KeepForStorageFault(&m, plat::LastStorageFault());
        }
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
    for (const auto& [stem, files] : byStem) {
        bool headed = false;
        for (const std::string& f : files)
            headed = headed || CompareNoCase(f.c_str() + stem.size(), "zas") == 0 ||
                     CompareNoCase(f.c_str() + stem.size(), kZasDraftExtension) == 0;
        if (!headed) ClearFiledLeftovers(folder, stem, files, sent_, OutgoingQueueKeys());
    }
    for (const std::string& name : names) {
        if (name.size() < 4 || CompareNoCase(name.c_str() + name.size() - 4, ".zas") != 0) continue;
        if (Message(folder, name, byStem[StemKey(name)]) == Turn::kEndCall || endResult_ >= 0) return false;
        if (InterruptionFlag) return false;
    }
    return true;
}

bool Walk::SendNotifications() {
    if (!settings_.sendNotifications || !InternetQueueReady() || InternetQueueFolder()[0] == 0) return true;
    std::string folder = InternetQueueFolder();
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
