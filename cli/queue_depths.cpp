// queue_depths.cpp - see queue_depths.h.
#include "queue_depths.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "incoming/message_intake.h"
#include "platform/files.h"
#include "platform/find.h"
#include "store/config.h"
#include "store_access.h"

namespace cli {

namespace {

struct Census {
    uint64_t count = 0;
    time_t oldest = 0;
};

// Files of folder (with a trailing '/') matching mask, and the oldest
// modification time among them.
void Count(const std::string& folder, const char* mask, Census* census) {
    plat::FindData data;
    std::string pattern = folder + mask;
    intptr_t handle = plat::FindFirst(pattern.c_str(), &data);
    if (handle < 0) return;
    do {
        if ((data.attributes & plat::kAttrFolder) != 0) continue;
        ++census->count;
        if (census->oldest == 0 || (data.modified != 0 && data.modified < census->oldest))
            census->oldest = data.modified;
    } while (plat::FindNext(handle, &data) == 0);
    plat::FindClose(handle);
}

uint64_t CountOnly(const std::string& folder, const char* mask) {
    Census census;
    Count(folder, mask, &census);
    return census.count;
}

// Whether name ends with ending, ignoring ASCII case, after anything or
// nothing (what the mask "*" + ending matches).
bool EndsWith(const char* name, const char* ending) {
    size_t n = std::strlen(name), e = std::strlen(ending);
    if (n < e) return false;
    for (size_t i = 0; i < e; ++i)
        if (std::tolower(static_cast<unsigned char>(name[n - e + i])) != ending[i]) return false;
    return true;
}

// The incoming queue folder holds the delivered letters too, often tens of
// thousands of names: its waiting X-files (with the oldest one's time) and
// its parked ones are counted in one pass over the names, and only the
// X-files' status is read.
void CountIncoming(const std::string& folder, Census* waiting, uint64_t* parked) {
    std::vector<std::string> xFiles;
    plat::ListFolderNames(
        folder.c_str(), [](const char* name) { return EndsWith(name, ".x") || EndsWith(name, ".xxx"); },
        [&](const char* name, bool isFolder) {
            if (isFolder) return;
            if (EndsWith(name, ".xxx")) ++*parked;
            else xFiles.push_back(name);
        });
    for (const auto& name : xFiles) {
        plat::FileStatus status;
        if (plat::Status((folder + name).c_str(), &status) != 0) continue;  // delivered meanwhile
        ++waiting->count;
        if (waiting->oldest == 0 || (status.modified != 0 && status.modified < waiting->oldest))
            waiting->oldest = status.modified;
    }
}

}  // namespace

bool ReadQueueDepths(const std::string& systemFolder, const std::string& user, QueueDepths* depths,
                     std::string* why) {
    *depths = QueueDepths();
    PostOfficeScope scope;
    if (!scope.Open(systemFolder, why)) return false;
    std::string incoming = std::string(rz::PostOfficeFolder()) + user + "/";
    // The ending is matched whole: ".x" passes over ".xxx".
    Census waiting;
    uint64_t parked = 0;
    CountIncoming(incoming, &waiting, &parked);
    depths->incoming = waiting.count;
    depths->oldestIncoming = waiting.oldest;
    depths->parked = parked;
    std::string postponed = incoming + rz::kPostponedFolder + "/";
    depths->postponed = CountOnly(postponed, "*.x") + CountOnly(postponed, "*.xq");

    std::string server = rz::MailServerFolder();
    Census outgoing;
    Count(server + "vystupni/", "*.zas", &outgoing);
    Count(server + "vystupni/internet.d/", "*.zas", &outgoing);
    depths->outgoing = outgoing.count;
    depths->oldestOutgoing = outgoing.oldest;
    depths->setAside = CountOnly(server + "vystupni/odstaven/", "*.zas");
    depths->sent = CountOnly(server + "prackom/", "*.zas");
    return true;
}

namespace {

uint64_t Gain(uint64_t before, uint64_t after) { return after > before ? after - before : 0; }

}  // namespace

ReceiveCounts CountReceive(const QueueDepths& before, const QueueDepths& after,
                           uint64_t retrieved) {
    ReceiveCounts c;
    c.retrieved = retrieved;
    c.left = after.incoming;
    c.setAside = Gain(before.postponed, after.postponed) + Gain(before.parked, after.parked);
    uint64_t gone = c.left + c.setAside;
    uint64_t waiting = before.incoming + retrieved;
    c.delivered = waiting > gone ? waiting - gone : 0;
    return c;
}

std::string ReceiveSummary(const ReceiveCounts& c) {
    return "retrieved " + std::to_string(c.retrieved) + ", delivered " +
           std::to_string(c.delivered) + ", left in the queue " + std::to_string(c.left) +
           ", set aside " + std::to_string(c.setAside);
}

SendCounts CountSend(const QueueDepths& before, const QueueDepths& after) {
    SendCounts c;
    c.sent = Gain(before.sent, after.sent);
    c.setAside = Gain(before.setAside, after.setAside);
    c.kept = after.outgoing < before.outgoing ? after.outgoing : before.outgoing;
    return c;
}

std::string SendSummary(const SendCounts& c) {
    return "sent " + std::to_string(c.sent) + ", kept " + std::to_string(c.kept) +
           ", set aside " + std::to_string(c.setAside);
}

}  // namespace cli
