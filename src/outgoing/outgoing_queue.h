// outgoing_queue.h - the send call's walk over the outgoing Internet queue
// of one user.
//
// Two passes, over MailServerFolder + "vystupni/" and then its subfolder
// "internet.d/", take every header file ("*.zas") of kind "D" that belongs
// to the user (any owner on a post office of a remote kind), is due and is
// not locked by another sender; each is composed into its prepared text
// ("dat", unless one exists already: it is then sent as it is), sent over
// one SMTP session that stays open for the whole call, and then filed as
// sent (sent folder "prackom/" and the archive), kept for a later attempt,
// or set aside ("vystupni/odstaven/") with a message box.  The owner
// finds a notice in the mailbox (through the user's incoming queue) when a
// message is set aside or some of its recipients were refused.  A message
// that some recipients took while others deferred it (4xx) stays queued
// for the deferred ones only (delivery_state.h) and is tried again by later
// calls, until all are done with or it is too old; its owner is told once
// when it has waited long.  A message refused for good (5xx to MAIL FROM,
// to DATA or after the text, or by every recipient) is set aside.  Notifications
// that the incoming side left in the user's incoming queue (".dat" with
// ".xq") go over the same session.  While messages wait to be archived the
// passes are repeated every second, for a bounded time.
//
// Failures never end the walk, except a session that cannot be opened
// (10 + its code), a fault of the local storage (6: a full disk or an I/O
// error is not the message's fault, so the message stays queued untouched
// and nothing more is tried now) and the host's interruption (100).
#pragma once

#include <cstdint>
#include <string>

#include "rivezode.h"
#include "store/zas_record.h"

namespace rz {

// Results of SendQueuedMessages (and of the send entry point).
constexpr int32_t kSendDone = 0;
constexpr int32_t kSendNoSystemFolder = 1;
constexpr int32_t kSendNoConfiguration = 2;
constexpr int32_t kSendNoSockets = 3;
// A file of the queue or of the sent folder could not be read or written
// for a fault of the local storage (a full disk, an I/O error): the message
// stays queued as it was, and the walk ended there (as the receive call's
// RIVEZODE_WRITE_FAILED).
constexpr int32_t kSendStorageFault = 6;
constexpr int32_t kSendLockInvalid = 9;      // the last lock attempt failed with EINVAL
constexpr int32_t kSendSessionBase = 10;     // + the SmtpOpenSession result
constexpr int32_t kSendInterrupted = 100;

// Turns a queued message into its prepared text (base path + "dat"); 0 on
// success, else a composer result code.
using ComposeFunction = int (*)(const char* basePath, const ZasRecord& record, bool directSend);

struct SendSettings {
    ComposeFunction compose = nullptr;  // null: a message without "dat" stays queued
    // How long the call waits for messages marked for archiving before it
    // ends as if the queue were done.
    uint32_t archiveWaitMs = 60000;
    bool sendNotifications = true;      // the incoming side's .dat/.xq pairs
    // How long a message may stay deferred, counted from when it became due
    // (its creation, or its not-before time when that is later): a message
    // still deferred after an attempt past this age is set aside with a
    // notice naming each recipient and the last reply (as Postfix's
    // max_queue_lifetime).  Every message is tried at least once.
    int64_t maxQueueLifetime = 5 * 86400;
    // A message deferred longer than this gets one notice to its owner, in
    // all the calls together (0: none).
    int64_t delayWarningTime = 4 * 3600;
};

// The walk, with the configuration loaded and the user's Internet folder
// prepared by the caller.  Returns one of the results above (never 1 to 3).
int32_t SendQueuedMessages(const char* localUser, const char* smtpServer, RiveZodeHostWindow* hostWindow,
                           void* hostInstance, uint32_t statusMessage, const SendSettings& settings);

}  // namespace rz
