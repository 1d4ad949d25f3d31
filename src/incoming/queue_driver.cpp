// queue_driver.cpp - the walk over the incoming queue.
//
// See queue_driver.h.  For now the walk only honours the queue-ready flag:
// the conversion of the pairs is added here together with message intake.
#include "incoming/queue_driver.h"

#include "incoming/queue_files.h"

namespace rz {

bool SplitCheckPending = true;

void ProcessInternetIN() {
    if (!IncomingQueueReady) return;
}

}  // namespace rz
