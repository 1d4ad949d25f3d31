// paths.h - path spelling on this platform.
//
// The post office's folders are shared with Windows clients, so names are
// case-insensitive: ResolvePath turns '\' into '/' and, for every component
// that does not exist as spelled, takes an existing entry of the same folder
// whose name matches ignoring ASCII case.  Components that match nothing are
// kept as spelled, so a new file is created under the name the caller gave.
// A name that exists in no case costs a few system calls, not a pass over
// the folder (the folder's name index, name_index.h), or none but one poll
// where that index is kept current by change notifications, and still sees
// every entry other processes made before the call.
#pragma once

#include <string>

#include "platform/name_index.h"

namespace plat {

std::string NormaliseSeparators(const char* path);  // '\' -> '/'
std::string ResolvePath(const char* path);
// ResolvePath's first step alone, for a spelled path (separators
// normalised): where the index of its last component's folder is known to
// be current, *resolved is the path as resolved (kFound: the entry exists
// under that name; kAbsent: nothing matches it in any case, *resolved is
// spelled) without any status call.  kUnknown (at no cost) otherwise.
Indexed ResolveByIndex(const std::string& spelled, std::string* resolved);
// As ResolvePath; *known says whether the name's folder index answered for
// the last component (kFound: it exists as returned, kAbsent: nothing
// matches it in any case) or the file system was asked (kUnknown).
std::string ResolvePath(const char* path, Indexed* known);
// '*' and '?' matched ignoring ASCII case, as directory searches do.
bool MatchWildcard(const char* pattern, const char* name);

}  // namespace plat
