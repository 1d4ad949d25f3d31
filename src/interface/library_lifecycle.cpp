// library_lifecycle.cpp - library load and unload, WEP and WSAvailable.
//
// See library_lifecycle.h.  The constructor and destructor run for the shared
// library and for every program that links the core statically (the frame
// takes WSAvailable from here, which keeps this file linked).  Nothing here
// throws: a failing step is skipped and the next one runs.
#include "interface/library_lifecycle.h"

#include "common/call_state.h"
#include "common/guard.h"
#include "interface/call_frame.h"
#include "net/connection.h"
#include "post/address_mapping.h"
#include "store/forward_plugin.h"
#include "rivezode.h"

namespace rz {

namespace {

bool loaded = false;
bool unloaded = false;

}  // namespace

void LibraryLoad() {
    if (loaded) return;
    loaded = true;
    unloaded = false;
    GuardedVoid([] { SocketsAvailable = StartSockets() != 0 ? 1 : 0; });
    GuardedVoid([] { CreateModuleGuard(); });
    GuardedVoid([] { LoadForwardPlugin(); });
}

void LibraryUnload() {
    if (!loaded || unloaded) return;
    unloaded = true;
    InterruptionFlag = 1;
    // Open connections are closed with their grace wait, then the layer stops
    // (SocketsAvailable becomes 0).  No window class is registered on this
    // platform, so there is none to unregister.
    GuardedVoid([] { StopSockets(); });
    SocketsAvailable = 0;
    // The address mappings are switched under the module guard: drop them first.
    GuardedVoid([] { ReleaseAddressMappings(); });
    GuardedVoid([] { DeleteModuleGuard(); });
    GuardedVoid([] { UnloadForwardPlugin(); });
}

namespace {

__attribute__((constructor)) void OnLoad() { LibraryLoad(); }
__attribute__((destructor)) void OnUnload() { LibraryUnload(); }

}  // namespace

}  // namespace rz

extern "C" {

RIVEZODE_API int32_t WEP(int32_t ignored) {
    (void)ignored;
    rz::LibraryUnload();
    return 1;
}

RIVEZODE_API int32_t WSAvailable(void) { return rz::SocketsAvailable; }

}  // extern "C"
