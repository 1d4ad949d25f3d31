// connection.cpp - the connection table, opening and closing connections and
// the asynchronous lookups that Connect waits for.
//
// A lookup runs on the connection's lookup channel; Connect waits for it in
// rounds of one second that dispatch the host's events, so the host stays
// responsive and may ask for an interruption, which cancels the lookup.  The
// completion sets lookupDone, or stores the failure in lastError (codes that
// the waiting loop would not take for a failure become 10001).

#include "net/connection.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "net/receive_ring.h"
#include "net/socks.h"
#include "net/tls_session.h"
#include "net/waiting.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/lookup.h"
#include "platform/sockets.h"

namespace rz {

namespace {

// The index of a slot is the connection's handle, and a null slot is free.
Connection* gTable[kConnectionSlots];
// Guards the slots, not the records they point to. ConnectionOf returns its pointer after
// unlocking, so a pointer must not be used once DestroyConnection has run for that handle.
std::mutex gTableLock;
// The lookup mechanism is set up by the first connection that needs it and
// stays until unload; the instance handle of that connection is kept with it.
bool gClassRegistered = false;
void* gClassInstance = nullptr;

// Also the longest time one wait can delay the next look at the interruption flag.
constexpr int kLookupRoundMs = 1000;
constexpr int kConnectAttempts = 1;
constexpr unsigned kAttemptPauseMs = 10;

// The trace of DestroyConnection during an interruption goes to a sink that
// discards it (kept for a debugging build that wants to see unload order).
void DiscardTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DiscardTrace(const char*, ...) {}

// Copies at most capacity - 1 characters and always ends the text. The capacity must be at least
// 1, because capacity - 1 would wrap around at 0.
void CopyText(char* dst, size_t capacity, const char* src) {
    size_t n = std::strlen(src);
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The completion of a lookup, as the lookup channel reports it.
void CompleteLookup(Connection* c, plat::LookupChannel* channel, bool service) {
    c->lastActivity = plat::TickCount();
    uint32_t address = 0;
    uint16_t port = 0;
    int code = plat::LookupResult(channel, &address, &port);
    if (code == 0) {
        // The buffer receives either a 2-byte port or a 4-byte address at its start, and Connect
        // copies out the same size it asked for.
        std::memset(c->lookupBuffer, 0, sizeof c->lookupBuffer);
        if (service) {
            std::memcpy(c->lookupBuffer, &port, sizeof port);
        } else {
            std::memcpy(c->lookupBuffer, &address, sizeof address);
        }
        c->lookupDone = 1;
        c->lastError = 0;
        return;
    }
    if (code <= 10000 || code == kErrWouldBlock || code == kErrNoData) code = 10001;
    c->lastError = code;
    // The waiting loop looks at the socket error, not at lastError, so the code has to be stored
    // in both for the loop to end.
    plat::SetSocketError(code);
}

// 0 with the result in lookupBuffer, -1 when the lookup failed or was
// interrupted (lastError tells which).
int AsyncLookup(Connection* c, plat::LookupChannel* channel, bool service, const char* name) {
    // Both signs of completion are cleared before the start; an error left by an earlier call
    // would end the loop at once.
    plat::SetSocketError(0);
    c->lookupDone = 0;
    if (channel == nullptr) {
        c->lastError = 10022;
        plat::SetSocketError(10022);
        return -1;
    }
    bool started = service ? plat::StartServiceLookup(channel, name, "tcp")
                           : plat::StartHostLookup(channel, name);
    if (!started) {
        c->lastError = plat::SocketError();
        return -1;
    }
    for (;;) {
        // Tested before the interruption, so a result that has already arrived is still used.
        if (c->lookupDone) return 0;
        if (InterruptionFlag) {
            plat::CancelLookup(channel);
            c->lastError = kErrAborted;
            plat::SetSocketError(kErrAborted);
            return -1;
        }
        int error = plat::SocketError();
        if (error > 10000 && error != kErrWouldBlock && error != kErrNoData) {
            plat::CancelLookup(channel);
            // CompleteLookup has already put its failure into lastError, so nothing more is stored
            // here.
            return -1;
        }
        plat::HostPump(c->hostWindow);
        if (plat::WaitLookup(channel, kLookupRoundMs)) CompleteLookup(c, channel, service);
    }
}

// "name:port" with a decimal port 1..65535: the name part and the port.
bool SplitHostPort(const char* host, char* name, size_t capacity, uint16_t* port) {
    // The last colon counts: "mail:2525" gives "mail" and 2525. For "mail:", "mail:0" or
    // "mail:70000" the result is false with the outputs untouched, and Connect then takes the
    // whole text as the name.
    const char* colon = std::strrchr(host, ':');
    if (colon == nullptr || colon[1] == 0) return false;
    unsigned long value = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // Checked after every digit, so a long run of digits is refused before the value can
        // overflow.
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    size_t n = static_cast<size_t>(colon - host);
    if (n >= capacity) return false;
    std::memcpy(name, host, n);
    name[n] = 0;
    *port = static_cast<uint16_t>(value);
    return true;
}

// The service text as a port number, read the way atoi reads it (leading
// blanks, a sign, digits), kept to 16 bits.
uint16_t ServiceNumber(const char* service) {
    // A text that is no number gives 0, which makes Connect look the service up by name: "25"
    // gives 25, "smtp" gives 0. Keeping 16 bits turns "65561" into 25 and "-1" into 65535.
    const char* p = service;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<unsigned long>(*p - '0')) & 0xFFFFFFFFul;
    if (negative) value = (0x100000000ul - value) & 0xFFFFFFFFul;
    return static_cast<uint16_t>(value);
}

void CloseConnectionSocket(Connection* c, int socket) {
    plat::CloseSocket(socket);
    // The field is reset only when it names this very socket, so closing a new socket does not
    // forget another one the connection still holds.
    if (c->socket == socket) c->socket = -1;
}

}  // namespace

int StartSockets() {
    // A second call must not get past this line, because clearing the table would lose the
    // connections in it.
    if (SocketsAvailable) return SocketsAvailable;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (Connection*& slot : gTable) slot = nullptr;
    }
    if (plat::StartSocketLibrary() == 0) SocketsAvailable = 1;
    return SocketsAvailable;
}

void StopSockets() {
    // This loop runs without the lock, because ConnectionOf and DestroyConnection take it
    // themselves and a std::mutex cannot be locked twice by one thread. Each connection with an
    // open socket adds a pause of 1000 ms.
    for (int i = 0; i < kConnectionSlots; ++i)
        if (ConnectionOf(static_cast<ConnHandle>(i)) != nullptr)
            DestroyConnection(static_cast<ConnHandle>(i), 1000);
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (Connection*& slot : gTable) {
            if (slot == nullptr) continue;
            ReleaseRing(slot);
            slot = nullptr;
        }
    }
    if (SocketsAvailable) {
        // Comes after the loop above, so the connections could still close their sockets through
        // the library.
        plat::StopSocketLibrary();
        SocketsAvailable = 0;
    }
    gClassRegistered = false;
    gClassInstance = nullptr;
}

Connection* CreateConnection(RiveZodeHostWindow* hostWindow, void* hostInstance,
                             uint32_t statusMessage) {
    // Held from the search until the slot is filled, so two threads cannot take the same slot. The
    // lowest free one is used; a full table and a lack of memory both give null.
    std::lock_guard<std::mutex> lock(gTableLock);
    for (int i = 0; i < kConnectionSlots; ++i) {
        if (gTable[i] != nullptr) continue;
        Connection* c = static_cast<Connection*>(TrackedMalloc(sizeof(Connection)));
        if (c == nullptr) return nullptr;
        std::memset(c, 0, sizeof *c);
        // Zero is a valid socket number and the code tests socket >= 0 for "open", so the zeroed
        // record needs -1 here.
        c->socket = -1;
        c->handle = static_cast<ConnHandle>(i);
        c->hostWindow = hostWindow;
        c->hostInstance = hostInstance;
        c->statusMessage = statusMessage;
        gTable[i] = c;
        return c;
    }
    return nullptr;
}

Connection* ConnectionOf(ConnHandle handle) {
    if (handle >= kConnectionSlots) return nullptr;
    std::lock_guard<std::mutex> lock(gTableLock);
    return gTable[handle];
}

int CreateHiddenWindow(Connection* c) {
    if (c == nullptr) return kHiddenWindowNotCreated;
    bool registeredNow = false;
    if (!gClassRegistered) {
        gClassRegistered = true;
        gClassInstance = c->hostInstance;
        registeredNow = true;
    }
    plat::LookupChannel* channel = plat::CreateLookupChannel();
    if (channel == nullptr) {
        if (registeredNow) {
            gClassRegistered = false;
            gClassInstance = nullptr;
            return kHiddenWindowFirstUndone;
        }
        return kHiddenWindowNotCreated;
    }
    if (c->hiddenWindow != nullptr) plat::DestroyLookupChannel(c->hiddenWindow);
    c->hiddenWindow = channel;
    return kHiddenWindowOk;
}

namespace {

// The address to connect to, in network order: the one given, else name as
// a dotted address, else looked up.  false when the lookup failed.
bool ResolveTarget(Connection* c, plat::LookupChannel* channel, const char* host, const char* name, uint32_t address,
                   uint32_t* target) {
    if (address != 0 && address != kResolveAddress) {
        *target = address;
        return true;
    }
    if (plat::ParseDottedAddress(name, target)) return true;
    ReportConnStatus(c, CZ("Hledám '%s'..."), host);
    if (AsyncLookup(c, channel, false, name) != 0) return false;
    std::memcpy(target, c->lookupBuffer, sizeof *target);
    return true;
}

// The port in network order: the one written after the host name, else the
// service's number or looked-up port, else defaultPort.  false when none
// of them gives one.
bool ResolvePort(Connection* c, plat::LookupChannel* channel, const char* service, uint16_t explicitPort,
                 uint16_t defaultPort, uint16_t* port) {
    if (explicitPort != 0) {
        *port = plat::HostToNet16(explicitPort);
        return true;
    }
    *port = plat::HostToNet16(ServiceNumber(service));
    if (*port != 0) return true;
    if (AsyncLookup(c, channel, true, service) == 0) {
        std::memcpy(port, c->lookupBuffer, sizeof *port);
        return true;
    }
    if (defaultPort == 0) return false;
    *port = plat::HostToNet16(defaultPort);
    return true;
}

// Connects socket s straight to the target, trying kConnectAttempts times,
// and gives the connection its receive ring.  kConnectOk, kConnectFailed
// (s closed) or kConnectNoSocket.
int ConnectDirect(Connection* c, int s, uint32_t target, uint16_t port) {
    bool connected = false;
    for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
        if (attempt > 0) plat::SleepMs(kAttemptPauseMs);
        if (plat::StartConnect(s, target, port) != 0) {
            c->lastError = plat::SocketError();
            continue;
        }
        connected = WaitConnected(c, s) == 1;
    }
    if (!connected) {
        plat::CloseSocket(s);
        return kConnectFailed;
    }
    if (AttachRing(c, s) != 0) {
        CloseConnectionSocket(c, s);
        c->lastError = 10055;
        return kConnectNoSocket;
    }
    return kConnectOk;
}

}  // namespace

int Connect(Connection* c, const char* host, uint32_t address, const char* service,
            uint16_t defaultPort, plat::LookupChannel* window) {
    if (c == nullptr) return kConnectNoSocket;
    plat::LookupChannel* channel = window != nullptr ? window : c->hiddenWindow;
    if (host == nullptr) host = "";
    if (service == nullptr) service = "";

    char name[256];
    uint16_t explicitPort = 0;
    if (!SplitHostPort(host, name, sizeof name, &explicitPort)) CopyText(name, sizeof name, host);
    uint32_t target = 0;
    if (!ResolveTarget(c, channel, host, name, address, &target)) return kConnectHostUnknown;
    uint16_t port = 0;
    if (!ResolvePort(c, channel, service, explicitPort, defaultPort, &port)) return kConnectServiceUnknown;

    if (c->socket >= 0) {
        // Connecting again: the earlier connection ends here.
        EndTls(c);
        CloseConnectionSocket(c, c->socket);
        c->connected = 0;
    }
    int s = plat::CreateStreamSocket();
    if (s < 0) {
        c->lastError = plat::SocketError();
        return kConnectNoSocket;
    }
    plat::SetNonBlocking(s);

    char dotted[16];
    plat::FormatDottedAddress(target, dotted);
    ReportConnStatus(c, CZ("Připojuji se na '%s' (%s:%d) ..."), host, dotted,
                     plat::NetToHost16(port));
    int code = SocksInUse() ? SocksConnect(c, s, target, port) : ConnectDirect(c, s, target, port);
    if (code != kConnectOk) return code;

    c->connected = 1;
    c->connectTime = static_cast<uint32_t>(plat::Now());
    c->lastError = 0;
    CopyText(c->serviceName, sizeof c->serviceName, service);
    CopyText(c->hostName, sizeof c->hostName, host);
    ReportConnStatus(c, CZ("Spojení s '%s' (%s:%d) navázáno."), host, dotted,
                     plat::NetToHost16(port));
    return kConnectOk;
}

// An unknown or already released handle is no error, and the result is 0 in every case.
int DestroyConnection(ConnHandle handle, uint32_t waitMs) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return 0;
    bool tracing = InterruptionFlag != 0;
    if (tracing) DiscardTrace("DestroyConnection in ConnHandle=%d, WaitMS=%d", handle, (int)waitMs);
    if (c->hiddenWindow != nullptr) {
        plat::DestroyLookupChannel(c->hiddenWindow);
        c->hiddenWindow = nullptr;
    }
    // TLS is ended while the socket is still open, since its closing message has to travel over
    // it.
    EndTls(c);
    if (c->socket >= 0) {
        plat::CloseSocket(c->socket);
        c->socket = -1;
        if (tracing) DiscardTrace("DestroyConnection before wait ConnHandle=%d", handle);
        // The pause applies only when a socket was really closed, and it runs without the table
        // lock, so other connections are not held up.
        if (waitMs > 0) plat::SleepMs(waitMs);
        if (tracing) DiscardTrace("DestroyConnection after wait ConnHandle=%d", handle);
    }
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        // The slot is emptied before the record is freed, so ConnectionOf cannot hand out a
        // pointer to released memory. The comparison leaves a slot alone that no longer holds this
        // connection.
        if (gTable[handle] == c) gTable[handle] = nullptr;
    }
    ReleaseRing(c);
    TrackedFree(c);
    if (tracing) DiscardTrace("DestroyConnection out ConnHandle=%d", handle);
    return 0;
}

int LastSocketError() { return plat::SocketError(); }

}  // namespace rz
