// queue_driver.h - the walk over the incoming queue.
//
// ProcessInternetIN converts every complete X-file/D-file pair of the queue
// folder decided by SetUpIncomingQueue and delivers the messages.  It does
// nothing when the queue is not ready (its folder could not be created).  A
// pair whose message it cannot handle is set aside, and the walk goes on
// with the next one; when nothing can be stored (a full disk or quota, an
// I/O error, or a pair that cannot be set aside), the walk ends with a log
// line, the pairs stay in the queue as they are, and a later walk delivers
// every missing copy once.
#pragma once

namespace rz {

// The first walk of a call checks the split folders of the queue once for
// complete sets (pieces a process left behind) and clears the call's
// splitCheckPending (call_state.h).

// Results of ProcessInternetIN.
constexpr int kQueueWalkDone = 0;       // the queue was walked (also when not ready)
constexpr int kQueueWalkNotStored = 1;  // ended early: messages could not be stored now

int ProcessInternetIN();

}  // namespace rz
