/*
 * Numbers the file calls reported to the watch and answers the one whose number equals failAt with
 * the chosen error, while every other call gets 0.
 */
#include "support/file_faults.h"

namespace rztest {

int NthCall::Watch(const plat::FileCallEvent& event, void* context) {
    auto* self = static_cast<NthCall*>(context);
    if (event.call == plat::FileCall::Opened) return 0;
    ++self->calls;
    if (self->firstInQueue == 0 && event.call == plat::FileCall::Open && event.path != nullptr &&
        !self->queueFolder.empty() && std::string(event.path).rfind(self->queueFolder, 0) == 0)
        self->firstInQueue = self->calls;
    if (self->calls != self->failAt) return 0;
    self->failed = event;
    // Kept as text of its own, because the copied event holds just the pointer to the path.
    self->failedPath = event.path ? event.path : "";
    self->what = "kind " + std::to_string(static_cast<int>(event.call)) + " " +
                 (event.path ? event.path : "handle " + std::to_string(event.handle));
    return self->error;
}

}  // namespace rztest
