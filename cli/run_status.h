// run_status.h - what "rivezode run" leaves for monitoring: status.json in
// the state folder, and on request the same in the Prometheus text
// exposition format for node_exporter's textfile collector.
//
// The state folder is $STATE_DIRECTORY (its first entry: systemd may name
// several, separated by ':'), else the settings file's state_folder
// (relative to the settings file's folder), else the settings file's own
// folder.  status.json holds one entry per account and sender that ever
// ran (a run of some names keeps the others' last entries): when it ran,
// its result code, exit status and cause, its counts and the queue depths
// after it.  Both files are replaced atomically (written under a temporary
// name in the same folder, flushed to disk, renamed over the old one, the
// folder flushed), so a reader sees the old file or the new one, never a
// part.  A status file that cannot be read or parsed is started afresh;
// one that cannot be written is reported and does not change the exit
// status of the run.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/settings_file.h"
#include "json_value.h"
#include "queue_depths.h"

namespace cli {

constexpr char kStatusFileName[] = "status.json";
constexpr int kStatusFileVersion = 1;
constexpr uint64_t kMaxStatusFileSize = 4u << 20;

// What one account's receive or one sender's send did.
struct ItemResult {
    bool sender = false;  // [send NAME], else [account NAME]
    std::string name;
    time_t time = 0;      // when it ended
    int result = 0;       // the library's result code (-1: the command's own failure)
    int exitStatus = 0;   // its exit status (sysexits)
    std::string error;    // the English cause ("" on success)
    std::string systemText;  // the library's last telling status text (UTF-8)
    // account
    uint64_t retrieved = 0, delivered = 0, left = 0, setAside = 0;
    uint64_t notRetrieved = 0, notRetrievedBytes = 0, overSizeLimit = 0;
    // sender (setAside too)
    uint64_t sent = 0, kept = 0;
    bool haveCounts = false;  // the counts are known (the post office could be read)
    bool haveQueues = false;
    QueueDepths queues;
};

// The state folder (with a trailing '/') for settings loaded from their path.
std::string StateFolder(const rz::SettingsFile& settings);

// The status document with items merged into what path held before.
JsonValue MergedStatus(const std::string& path, const std::vector<ItemResult>& items,
                       time_t runTime, int exitStatus);
// Reads and parses the status file; false (with *why) when it is missing,
// too large or not a status document.
bool ReadStatusFile(const std::string& path, JsonValue* status, std::string* why);
// The status document as Prometheus text.
std::string MetricsText(const JsonValue& status);
// Replaces path by text atomically; false with *why (path and errno text).
bool ReplaceFile(const std::string& path, const std::string& text, std::string* why);

}  // namespace cli
