// name_index.h - finding a folder's entry by name ignoring ASCII case without
// reading the whole folder each time.
//
// FindNameNoCase answers what one pass over the folder's listing would
// answer at the moment of the call: an entry that every other process had
// created (and not removed) before the call began is found, one removed
// before is not.  How it stays current without reading the folder again is
// explained in name_index.cpp.  A folder that cannot be read matches
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// The entry of folder (empty: the current folder) whose name equals the
// length bytes of component ignoring ASCII case, or "" when there is none.
// "." and ".." are never returned.
std::string FindNameNoCase(const std::string& folder, const char* component, size_t length);

// The same answer from an index kept current by change notifications
// that is known to be the folder's at this path (see name_index.cpp), with
// no status call: kFound with *name the entry's spelling (the one spelled
// exactly as component where there is one), kAbsent when no entry matches.
// kUnknown, at no cost, when there is no such index of folder (relative
// paths, other modes, folders never looked up): the caller then asks the
// file system.  Also kUnknown for "." and "..".
enum class Indexed { kUnknown, kAbsent, kFound };
Indexed LookUpIndexed(const std::string& folder, const char* component, size_t length, std::string* name);
// Whether folder has such an index: then it is a folder and exists at this
// path as spelled (no status call).  false, at no cost, when there is none.
bool IsIndexedFolder(const std::string& folder);

// How FindNameNoCase keeps its answers current; kAutomatic picks the best
// the folder's file system allows.  The others exist so that every way can
// be tested on any machine.
enum class NameIndexMode {
    kAutomatic,      // change notifications where the file system is local, else listings
    kTimestamps,     // an index trusted while the folder's times say it is unchanged
    kListing,        // the folder read on every call (after cheap probes)
};
void SetNameIndexMode(NameIndexMode mode);  // also forgets every index

// How often folders were read in full by this process (for tests and
// measurements).
uint64_t NameIndexListings();

}  // namespace plat
