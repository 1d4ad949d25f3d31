// connection_guard.h - one owner for a connection of the table.
//
// A connection is created by one operation and must be ended on every way
// out of the code that holds it: a session that fails half-way is destroyed,
// a session that is done is ended the protocol's way (POP3 QUIT).  The guard
// holds the connection's handle and ends it when it goes out of scope with
// its ending: by default DestroyConnection without a wait and without a word
// to the peer; a protocol session gives its own (Pop3Quit).  Release hands
// the connection over to the caller, End ends it at once (where the moment
// matters, e.g. before later status texts).  Ending a handle whose
// connection is gone already (a loop destroyed it) is harmless: every
// ending looks the handle up first.
#pragma once

#include "net/connection.h"

namespace rz {

class ConnectionGuard {
public:
    using Ending = int (*)(ConnHandle handle);
    // DestroyConnection(handle, 0): no wait, no word to the peer.
    static int DestroyNow(ConnHandle handle) { return DestroyConnection(handle, 0); }

    ConnectionGuard() = default;
    explicit ConnectionGuard(ConnHandle handle, Ending ending = DestroyNow)
        : handle_(handle), ending_(ending), owned_(true) {}
    ~ConnectionGuard() { End(); }
    ConnectionGuard(ConnectionGuard&& other) noexcept
        : handle_(other.handle_), ending_(other.ending_), owned_(other.owned_) {
        other.owned_ = false;
    }
    ConnectionGuard& operator=(ConnectionGuard&& other) noexcept {
        if (this != &other) {
            End();
            handle_ = other.handle_;
            ending_ = other.ending_;
            owned_ = other.owned_;
            other.owned_ = false;
        }
        return *this;
    }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    bool owns() const { return owned_; }
    ConnHandle handle() const { return handle_; }
    // The record, null when nothing is owned or the connection is gone.
    Connection* connection() const { return owned_ ? ConnectionOf(handle_) : nullptr; }
    // The ending used from now on (a session that got past its opening).
    void EndWith(Ending ending) { ending_ = ending; }
    // The connection is the caller's from now on; its handle.
    ConnHandle Release() {
        owned_ = false;
        return handle_;
    }
    // Ends the connection now: the ending's result, 0 when nothing was owned.
    int End() {
        if (!owned_) return 0;
        owned_ = false;
        return ending_(handle_);
    }

private:
    ConnHandle handle_ = 0;
    Ending ending_ = DestroyNow;
    bool owned_ = false;
};

}  // namespace rz
