// queue_depths.h - how many messages wait in the queues of one user of a
// post office, and since when: what "rivezode run" compares before and
// after a call to say what the call did, and what "rivezode status" shows.
//
// The incoming queue is the post office folder + the user's name: its
// X-files ("*.x") are pairs waiting for delivery, "*.xxx" pairs parked by
// an earlier version, and its folder "odlozeno" holds the pairs set aside
// because they could not be delivered.  The outgoing Internet queue is the
// mail server folder's "vystupni/" and "vystupni/internet.d/" (header
// files "*.zas" of every user of the post office), "vystupni/odstaven/"
// holds the messages the send set aside and "prackom/" the records of
// sent messages.  A folder that does not exist counts as empty; only a
// post office whose configuration cannot be read fails.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace cli {

struct QueueDepths {
    uint64_t incoming = 0;   // pairs waiting for delivery
    uint64_t parked = 0;     // "*.xxx" pairs
    uint64_t postponed = 0;  // pairs in "odlozeno"
    uint64_t outgoing = 0;   // messages waiting to be sent
    uint64_t setAside = 0;   // messages the send set aside
    uint64_t sent = 0;       // records of sent messages
    time_t oldestIncoming = 0;  // the oldest waiting pair's time (0: none)
    time_t oldestOutgoing = 0;  // the oldest waiting outgoing message's time (0: none)
};

// The depths of systemFolder's queues for user; false (with *why) when the
// post office's configuration cannot be read.
bool ReadQueueDepths(const std::string& systemFolder, const std::string& user, QueueDepths* depths,
                     std::string* why);

// What a receive (or process) call did, from the depths before and after it
// and the number of messages it reported stored in the queue: a pair that
// waited or came and is neither waiting nor set aside afterwards was
// delivered.  Pairs set aside are those that went to "odlozeno" or were
// parked.
struct ReceiveCounts {
    uint64_t retrieved = 0, delivered = 0, left = 0, setAside = 0;
};
ReceiveCounts CountReceive(const QueueDepths& before, const QueueDepths& after, uint64_t retrieved);
// "retrieved 2, delivered 2, left in the queue 0, set aside 0"
std::string ReceiveSummary(const ReceiveCounts& counts);

// What a send call did: records added to the sent folder, messages set
// aside, and messages kept in the queue for a later attempt (those still
// waiting that waited before; the queue is the post office's).
struct SendCounts {
    uint64_t sent = 0, kept = 0, setAside = 0;
};
SendCounts CountSend(const QueueDepths& before, const QueueDepths& after);
// "sent 1, kept 0, set aside 0"
std::string SendSummary(const SendCounts& counts);

}  // namespace cli
