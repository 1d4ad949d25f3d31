// library_lifecycle.h - what happens when the library is loaded and unloaded.
//
// Loading starts the socket layer (a failure only leaves SocketsAvailable 0),
// creates the module's reader/writer guard and binds the optional forwarding
// plug-in; it always succeeds.  Unloading sets InterruptionFlag (no status
// text is sent any more, every wait ends), closes the open connections with
// a one-second grace, stops the socket layer, deletes the guard and unbinds
// the plug-in.  Both run from the library's constructor and destructor; WEP
// runs the unload directly.  Each runs its steps at most once per load.
#pragma once

namespace rz {

void LibraryLoad();
void LibraryUnload();

}  // namespace rz
