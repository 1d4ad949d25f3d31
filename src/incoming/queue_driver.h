// queue_driver.h - the walk over the incoming queue.
//
// ProcessInternetIN converts every complete X-file/D-file pair of the queue
// folder decided by SetUpIncomingQueue and delivers the messages.  It does
// nothing when the queue is not ready (its folder could not be created); it
// never fails loudly: a pair it cannot handle stays in the queue or is set
// aside, and the walk goes on with the next one.
#pragma once

namespace rz {

// Set when the module is loaded; the first walk of a load checks the split
// folders of the queue once and clears it.
extern bool SplitCheckPending;

void ProcessInternetIN();

}  // namespace rz
