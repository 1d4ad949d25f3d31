// internet_config_state.cpp - the per-call Internet configuration.
//
// See internet_config_state.h.  Nothing is loaded yet: the records are added
// here together with recipient resolution, which is their only reader.
#include "incoming/internet_config_state.h"

namespace rz {

void StartInternetConfig(const char* queueFolder) { (void)queueFolder; }

void StopInternetConfig() {}

}  // namespace rz
