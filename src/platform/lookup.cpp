// lookup.cpp - host and service lookups through the C library's resolver:
// getaddrinfo_a for the asynchronous ones (the resolver's own threads do the
// work, so nothing of ours keeps running after a cancel), getaddrinfo for the
// blocking ones.  A request the resolver cannot cancel any more is parked
// and released once it has finished.

#include "platform/lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/sockets.h"

namespace plat {

namespace {

// Answers host lookups from an installed fixed table or through the resolver, and service lookups
// through the resolver alone, turning each outcome into a Winsock code. StartLookup puts one
// pending answer in a channel, WaitLookup and LookupResult work on it, and CancelLookup empties
// the channel. A Request is a heap block of its own because the resolver uses its name, hints and
// cb while it runs, so it may have to outlive the channel. The blocking forms need no channel but
// share the table, the hints and the code mapping.
struct Request {
    gaicb cb{};
    addrinfo hints{};
    char name[1024];
    bool service = false;
};

// Non-null sends every host lookup to the table, even with a count of 0, when every name is
// unknown.
const FixedHost* gTable = nullptr;
size_t gTableCount = 0;
// Guards gParked only; the channels and the table have no lock.
std::mutex gParkedLock;
// Requests cancelled while the resolver still ran them.  The list is never
// destroyed: unload can cancel lookups after the static destructors ran.
std::vector<Request*>& gParked = *new std::vector<Request*>;

void FreeRequest(Request* r) {
    if (r->cb.ar_result != nullptr) freeaddrinfo(r->cb.ar_result);
    delete r;
}

void SweepParked() {
    std::lock_guard<std::mutex> lock(gParkedLock);
    for (size_t i = 0; i < gParked.size();) {
        if (gai_error(&gParked[i]->cb) != EAI_INPROGRESS) {
            FreeRequest(gParked[i]);
            // The last entry fills the gap and i stays where it is, so that the moved entry is
            // tested too: with A, B, C parked and A done, C moves to index 0 and is looked at
            // next.
            gParked[i] = gParked.back();
            gParked.pop_back();
        } else {
            ++i;
        }
    }
}

int CodeOfGai(int gai, bool service) {
    switch (gai) {
    case 0: return kLookupOk;
    // The resolver has one code for both cases: an unknown host becomes 11001, an unknown service
    // 11004.
    case EAI_NONAME: return service ? kLookupNoData : kLookupHostNotFound;
    case EAI_SERVICE: return kLookupNoData;
    case EAI_AGAIN: return kLookupTryAgain;
    case EAI_FAIL: return kLookupNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return kLookupNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kLookupNoData;
#endif
    case EAI_FAMILY: return kLookupNoData;
    case EAI_MEMORY: return kLookupNoBuffers;
    case EAI_SYSTEM: {
        // errno must still be that of the failed call here. A mapping to 0 would read as
        // kLookupOk, hence the fallback.
        int code = WinsockFromErrno(errno);
        return code != 0 ? code : kLookupNoRecovery;
    }
    default: return kLookupNoRecovery;
    }
}

bool SameNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y) return false;
    }
    // Equal only when both strings ended together: "ab" against "abc" compares the terminator with
    // 'c' and fails.
    return *a == *b;
}

const FixedHost* FindFixed(const char* name) {
    for (size_t i = 0; i < gTableCount; ++i)
        if (gTable[i].name != nullptr && SameNoCase(gTable[i].name, name)) return &gTable[i];
    return nullptr;
}

bool TableInstalled() { return gTable != nullptr; }

void HintsFor(addrinfo* hints, bool service, const char* protocol) {
    std::memset(hints, 0, sizeof *hints);
    hints->ai_family = AF_INET;
    bool udp = service && protocol != nullptr && (std::strcmp(protocol, "udp") == 0);
    // Naming one socket type keeps the resolver from repeating each address per type. A missing
    // protocol, or one other than "udp", means TCP.
    hints->ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints->ai_protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
    if (service) hints->ai_flags = AI_PASSIVE;
}

// First IPv4 answer of a result list.
int TakeResult(const addrinfo* list, bool service, uint32_t* addressNet, uint16_t* portNet) {
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        // The first IPv4 entry decides: a zero port there ends the search as no such service.
        if (service && in->sin_port == 0) return kLookupNoData;
        if (addressNet != nullptr) *addressNet = in->sin_addr.s_addr;
        if (portNet != nullptr) *portNet = in->sin_port;
        return kLookupOk;
    }
    return kLookupNoData;
}

}  // namespace

// At most one of request and fixed is set. With neither, WaitLookup returns true at once and
// LookupResult gives kLookupInvalid.
struct LookupChannel {
    Request* request = nullptr;  // a resolver request, or
    bool fixed = false;          // an answer of the fixed table
    bool fixedNever = false;
    // Copied from the table at the start, so installing another table does not change a lookup
    // already begun.
    int fixedCode = 0;
    uint32_t fixedAddress = 0;
};

LookupChannel* CreateLookupChannel() { return new (std::nothrow) LookupChannel; }

void DestroyLookupChannel(LookupChannel* channel) {
    if (channel == nullptr) return;
    // Must come before the delete: it frees or parks the request, and a parked request holds no
    // pointer back to the channel.
    CancelLookup(channel);
    delete channel;
}

void CancelLookup(LookupChannel* channel) {
    if (channel == nullptr) return;
    channel->fixed = false;
    channel->fixedNever = false;
    Request* r = channel->request;
    channel->request = nullptr;
    if (r != nullptr) {
        int state = gai_cancel(&r->cb);
        // Both answers are checked because freeing a request that is still in progress would let
        // the resolver write into released memory.
        if (state == EAI_NOTCANCELED || gai_error(&r->cb) == EAI_INPROGRESS) {
            // The resolver still writes into it; it is freed once done (or,
            // when even the list cannot grow, never).
            try {
                // The lock ends with the try block; SweepParked takes the same non-recursive mutex
                // below and would otherwise deadlock.
                std::lock_guard<std::mutex> lock(gParkedLock);
                gParked.push_back(r);
            } catch (...) {
            }
        } else {
            FreeRequest(r);
        }
    }
    // Runs even when the channel was idle. StartLookup also comes through here, so parked requests
    // are released as later lookups start or end; no timer does it.
    SweepParked();
}

static bool StartLookup(LookupChannel* channel, const char* name, bool service,
                        const char* protocol) {
    if (channel == nullptr || name == nullptr) {
        SetSocketError(kLookupInvalid);
        return false;
    }
    CancelLookup(channel);
    if (!service && TableInstalled()) {
        const FixedHost* f = FindFixed(name);
        // A name missing from the table still starts successfully; its failure shows only in
        // LookupResult, as with the real resolver.
        channel->fixed = true;
        channel->fixedNever = f != nullptr && f->never;
        channel->fixedCode = f == nullptr ? kLookupHostNotFound : f->error;
        channel->fixedAddress = f == nullptr ? 0 : f->addressNet;
        SetSocketError(0);
        return true;
    }
    Request* r = new (std::nothrow) Request;
    if (r == nullptr) {
        SetSocketError(kLookupNoBuffers);
        return false;
    }
    // Copied because the resolver reads the name after this call has returned, when the caller's
    // string may be gone. strncpy adds no terminator when it fills the space, so the next line
    // sets one.
    std::strncpy(r->name, name, sizeof r->name - 1);
    r->name[sizeof r->name - 1] = 0;
    r->service = service;
    HintsFor(&r->hints, service, protocol);
    // cb points into its own Request from here on, so the block must not be copied or moved.
    r->cb.ar_name = service ? nullptr : r->name;
    r->cb.ar_service = service ? r->name : nullptr;
    r->cb.ar_request = &r->hints;
    gaicb* list[1] = {&r->cb};
    int started = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (started != 0) {
        // The code is worked out before the delete, since it may depend on errno.
        SetSocketError(CodeOfGai(started, service));
        delete r;
        return false;
    }
    // Set only once the resolver has accepted the request, so a failed start leaves the channel
    // empty.
    channel->request = r;
    SetSocketError(0);
    return true;
}

bool StartHostLookup(LookupChannel* channel, const char* name) {
    return StartLookup(channel, name, false, nullptr);
}

bool StartServiceLookup(LookupChannel* channel, const char* name, const char* protocol) {
    return StartLookup(channel, name, true, protocol);
}

bool WaitLookup(LookupChannel* channel, unsigned timeoutMs) {
    if (channel == nullptr) return true;
    if (channel->fixed) {
        if (!channel->fixedNever) return true;
        // The split keeps the nanoseconds below one second: 1500 ms gives 1 s and 500000000 ns.
        timespec t{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
        // nanosleep writes the time left back into t, so an interrupted sleep goes on with the
        // remainder.
        while (nanosleep(&t, &t) < 0 && errno == EINTR) {
        }
        return false;
    }
    Request* r = channel->request;
    if (r == nullptr) return true;
    if (gai_error(&r->cb) != EAI_INPROGRESS) return true;
    timespec t{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
    const gaicb* list[1] = {&r->cb};
    // The return value is not needed, as the state is read again below. A signal can end the wait
    // early, so false does not prove that timeoutMs has passed.
    gai_suspend(list, 1, &t);
    return gai_error(&r->cb) != EAI_INPROGRESS;
}

int LookupResult(LookupChannel* channel, uint32_t* addressNet, uint16_t* portNet) {
    if (channel == nullptr) return kLookupInvalid;
    if (channel->fixed) {
        if (channel->fixedNever) return kLookupTryAgain;
        if (channel->fixedCode != 0) return channel->fixedCode;
        if (addressNet != nullptr) *addressNet = channel->fixedAddress;
        return kLookupOk;
    }
    Request* r = channel->request;
    if (r == nullptr) return kLookupInvalid;
    int state = gai_error(&r->cb);
    // Tested apart because CodeOfGai would turn it into kLookupNoRecovery, a final failure.
    if (state == EAI_INPROGRESS) return kLookupTryAgain;
    if (state != 0) return CodeOfGai(state, r->service);
    return TakeResult(r->cb.ar_result, r->service, addressNet, portNet);
}

int ResolveHost(const char* name, uint32_t* addressNet) {
    if (name == nullptr) return kLookupInvalid;
    if (TableInstalled()) {
        const FixedHost* f = FindFixed(name);
        if (f == nullptr) return kLookupHostNotFound;
        // A blocking call has nobody to cancel it, so such an entry fails at once instead of
        // hanging.
        if (f->never) return kLookupTryAgain;
        if (f->error != 0) return f->error;
        *addressNet = f->addressNet;
        return kLookupOk;
    }
    addrinfo hints;
    HintsFor(&hints, false, nullptr);
    addrinfo* list = nullptr;
    int state = getaddrinfo(name, nullptr, &hints, &list);
    if (state != 0) return CodeOfGai(state, false);
    // Copies the address out, so the list can be freed before returning.
    int code = TakeResult(list, false, addressNet, nullptr);
    freeaddrinfo(list);
    return code;
}

int ResolveService(const char* name, const char* protocol, uint16_t* portNet) {
    if (name == nullptr || *name == 0) return kLookupNoData;
    addrinfo hints;
    HintsFor(&hints, true, protocol);
    addrinfo* list = nullptr;
    int state = getaddrinfo(nullptr, name, &hints, &list);
    if (state != 0) return CodeOfGai(state, true);
    int code = TakeResult(list, true, nullptr, portNet);
    freeaddrinfo(list);
    return code;
}

int CanonicalHostName(const char* name, char* out, size_t size) {
    if (name == nullptr || out == nullptr || size == 0) return kLookupInvalid;
    if (TableInstalled()) {
        const FixedHost* f = FindFixed(name);
        if (f == nullptr) return kLookupHostNotFound;
        if (f->never) return kLookupTryAgain;
        if (f->error != 0) return f->error;
        // Gives the table's spelling, not the caller's: asking for "MAIL" with an entry "mail"
        // yields "mail". A size of 4 would cut that to "mai".
        std::strncpy(out, f->name, size - 1);
        out[size - 1] = 0;
        return kLookupOk;
    }
    addrinfo hints;
    HintsFor(&hints, false, nullptr);
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    int state = getaddrinfo(name, nullptr, &hints, &list);
    if (state != 0) return CodeOfGai(state, false);
    int code = kLookupNoData;
    // getaddrinfo puts the canonical name in the first entry only, so the rest of the list is not
    // searched.
    if (list != nullptr && list->ai_canonname != nullptr) {
        std::strncpy(out, list->ai_canonname, size - 1);
        out[size - 1] = 0;
        code = kLookupOk;
    }
    freeaddrinfo(list);
    return code;
}

void SetHostTableForTest(const FixedHost* table, size_t count) {
    gTable = table;
    // A null table forces the count to 0, so FindFixed cannot index through it.
    gTableCount = table == nullptr ? 0 : count;
}

}  // namespace plat
