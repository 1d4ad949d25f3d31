// internet_config_state.h - what the incoming conversion loads for one call:
// the Internet configuration and the address mappings of the queue being
// processed.
//
// StartInternetConfig prepares that state for a queue folder; StopInternetConfig
// releases whatever was loaded during the call.  Both are safe to call when
// nothing was loaded, and StopInternetConfig may be called more than once.
#pragma once

namespace rz {

void StartInternetConfig(const char* queueFolder);
void StopInternetConfig();

}  // namespace rz
