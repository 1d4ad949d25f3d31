// lookup.h - host and service name lookups.
//
// The asynchronous lookups run on a LookupChannel (one per connection, one
// lookup at a time): start, wait for completion in short slices while the
// caller keeps the host responsive, read the result, or cancel.  They never
// block the caller.  Failures are Winsock codes (LookupError below; a
// failure of the system itself gives its socket error, sockets.h).
//
// Test seam: SetHostTableForTest installs a fixed host table that answers
// every host lookup (asynchronous and blocking, also the canonical name)
// without the system resolver; names not in it are unknown
// (kLookupHostNotFound).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct LookupChannel;

// Results of the lookups, in the Winsock numbering.
enum LookupError : int {
    kLookupOk = 0,
    kLookupInvalid = 10022,       // no channel, no lookup started, no name or no room
    kLookupNoBuffers = 10055,     // the resolver ran out of memory
    kLookupHostNotFound = 11001,  // the name is unknown
    kLookupTryAgain = 11002,      // a temporary failure, or not complete yet
    kLookupNoRecovery = 11003,    // an unrecoverable failure
    kLookupNoData = 11004,        // no address of this kind, or no such service
};

LookupChannel* CreateLookupChannel();              // null when memory ran out
void DestroyLookupChannel(LookupChannel* channel);  // cancels what runs

// false when the lookup cannot be started (socket error set).
bool StartHostLookup(LookupChannel* channel, const char* name);
bool StartServiceLookup(LookupChannel* channel, const char* name, const char* protocol);
// Waits up to timeoutMs; true once the lookup has completed.
bool WaitLookup(LookupChannel* channel, unsigned timeoutMs);
// After completion: kLookupOk with the IPv4 address (host lookups) or the
// port (service lookups), both in network order, else a LookupError code
// (or the system's socket error, or the fixed table's code).  Either out
// may be null.
int LookupResult(LookupChannel* channel, uint32_t* addressNet, uint16_t* portNet);
void CancelLookup(LookupChannel* channel);

// Blocking forms: kLookupOk or a Winsock code as LookupResult gives it.
int ResolveHost(const char* name, uint32_t* addressNet);
int ResolveService(const char* name, const char* protocol, uint16_t* portNet);
// The official (canonical) name of name; kLookupOk or a Winsock code as
// LookupResult gives it.
int CanonicalHostName(const char* name, char* out, size_t size);

struct FixedHost {
    const char* name;     // compared ignoring ASCII case
    uint32_t addressNet;  // the answer
    int error;            // nonzero: the lookup fails with this (Winsock) code
    bool never;           // the lookup never completes (until cancelled)
};
// The table is used in place until the next call; null returns to the system
// resolver.  Service lookups always use the system's service database.
void SetHostTableForTest(const FixedHost* table, size_t count);

}  // namespace plat
