// paths.h - path spelling on this platform.
//
// The post office's folders are shared with Windows clients, so names are
// case-insensitive: ResolvePath turns '\' into '/' and, for every component
// that does not exist as spelled, takes an existing entry of the same folder
// whose name matches ignoring ASCII case.  Components that match nothing are
// kept as spelled, so a new file is created under the name the caller gave.
// A name that exists in no case costs a few system calls, not a pass over
// the folder (the folder's name index, name_index.h), and still sees every
// entry other processes made before the call.
#pragma once

#include <string>

namespace plat {

std::string NormaliseSeparators(const char* path);  // '\' -> '/'
std::string ResolvePath(const char* path);
// '*' and '?' matched ignoring ASCII case, as directory searches do.
bool MatchWildcard(const char* pattern, const char* name);

}  // namespace plat
