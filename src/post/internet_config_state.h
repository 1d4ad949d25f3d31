// internet_config_state.h - what the incoming conversion holds for one call:
// the Internet configuration (kelt.int of the SystemFolder), reloaded when
// the file changes, and the address mappings of the queue being processed.
//
// StartInternetConfig prepares that state for a queue folder; StopInternetConfig
// releases whatever was loaded during the call.  Both are safe to call when
// nothing was loaded, and StopInternetConfig may be called more than once.
//
// The held record is the running call's inetConfig (call_state.h), which
// also keeps the version it was read from.  RefreshInternetConfig
// compares the modification time and size of kelt.int with the remembered
// ones; on a change the record is loaded again, and when one is already held the new
// contents are copied over it, so that a reader's pointer stays valid.  A
// kelt.int that cannot be read leaves what is held (or nothing); callers
// then treat its texts as empty.
#pragma once

#include "common/call_state.h"

namespace rz {

inline constexpr char kInternetConfigFile[] = "kelt.int";

void StartInternetConfig(const char* queueFolder);
void StopInternetConfig();

// true when kelt.int of RootFolder has a modification time or size other
// than the remembered ones (which are then remembered); false when it cannot
// be read, and when no call names a SystemFolder (RootFolder empty).
bool InternetConfigChanged();
// The change test and, on a change, the reload.  Within a ConfigCheckStep
// the test runs only at the first call.
void RefreshInternetConfig();

// One step of the queue walk (one pair, or the walk's preparation): while
// one is alive, kelt.int and the address mappings file are each tested for
// a change once, at their first use, instead of at every address read - a
// message is converted under one configuration, and a changed file is seen
// by the next step at the latest.  A step begun while another is alive
// starts a window of its own.  Outside a step every use tests again.
class ConfigCheckStep {
public:
    ConfigCheckStep();
    ~ConfigCheckStep();
    ConfigCheckStep(const ConfigCheckStep&) = delete;
    ConfigCheckStep& operator=(const ConfigCheckStep&) = delete;

private:
    CallContext* call_;  // the call the step belongs to (null outside one)
};

// The held files a step tests once.
enum class HeldFile { InternetConfig = 0, AddressMappings = 1 };
// Whether a use of file must test it for a change now: outside a step
// always, inside one until ChangeTestDone(file).
bool ChangeTestDue(HeldFile file);
// The test of file was made in this step (no-op outside a step).
void ChangeTestDone(HeldFile file);
// The held state of file was dropped: the next use tests again.
void ForgetChangeTest(HeldFile file);
// Frees the call's held Internet configuration and forgets the remembered modification time,
// so the next use loads the record again.  Every entry point calls it on
// its way out; calling it with nothing held does nothing.
void ReleaseInternetConfig();

// The held record's texts, "" when no record is held.
const char* HeldInternetDomain();
const char* HeldUucpNodeName();
const char* HeldLocalUucpHost();

}  // namespace rz
