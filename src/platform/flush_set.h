// flush_set.h - the files and folders one piece of work wrote, brought to
// stable storage together.
//
// A piece of work that must be on stable storage before its next step (a
// batch of delivered copies before they are made visible, a batch of queued
// messages before they are deleted from the server) collects what it
// touched and flushes exactly that: each file's data (fdatasync) and each
// folder whose entries changed (fsync of the folder), never the whole file
// system, which would also force other users' data and files about to be
// removed.  The flushes of many files cost about one journal commit of the
// file system together, and writeback of each file is started as it is
// closed (sync_file_range where the system has it), so the flush mostly
// waits for work already under way.
//
// Files come in three ways: by path (AddFile), by an open handle that stays
// open until Flush (AddHandle), and by collecting: while a CollectingFiles
// scope of this thread names the set, every file the file layer opens for
// writing belongs to it (with its folder when it was created), a rename or
// a link adds the folder of the new name, a folder made adds the folder
// above it, and a removed file leaves the set.  A file named in the set that
// is gone by the flush was removed or renamed after it was written: it is
// passed over.
//
// A file system that keeps nothing across a power cut (tmpfs, ramfs) needs
// no flush: its files, folders and handles are left out (unless a watch is
// set, files.h, which then sees every flush a disk would get).
//
// Flush goes in a fixed order, for a flush that is cut short: the data of
// the files named by path, then that of the handles (AddHandle, and those
// still open from collecting), then the folders.  So a journal kept open
// beside the files it describes reaches the disk after their data (a
// counter it names numbers from is never behind it), and before their
// names (a file it does not name yet never survives).
//
// How it fails: Flush tries every file and folder and returns -1 when any
// of them could not be flushed (errno of the first failure; a storage fault
// is remembered as by every file call, files.h).  The set is empty
// afterwards either way: what failed is not known to be on stable storage,
// and the caller decides what that means.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/files.h"

namespace plat {

class FlushSet {
public:
    FlushSet() = default;
    FlushSet(const FlushSet&) = delete;
    FlushSet& operator=(const FlushSet&) = delete;

    void AddFile(const std::string& path);
    void AddFolder(const std::string& folder);
    // The folder holding path (its entry was made, renamed or linked).
    void AddFolderOf(const std::string& path);
    // A handle that stays open until Flush (the caller's).
    void AddHandle(int handle);

    bool empty() const;
    // 0, or -1 with errno set; the set is empty afterwards.
    int Flush();

    // The file layer's report of a call on this thread while the set
    // collects (see above).
    void Note(const FileCallEvent& event);

private:
    friend class CollectingFiles;
    void EndCollecting();

    std::set<std::string> files_;
    std::set<std::string> folders_;
    std::set<int> handles_;
    std::map<int, std::string> open_;  // handles opened for writing while collecting
};

// While it lives, the files this thread opens for writing (and the names it
// makes) belong to set.  Scopes nest; the innermost collects.
class CollectingFiles {
public:
    explicit CollectingFiles(FlushSet* set);
    ~CollectingFiles();
    CollectingFiles(const CollectingFiles&) = delete;
    CollectingFiles& operator=(const CollectingFiles&) = delete;

private:
    FlushSet* set_;
    FlushSet* outer_;
};

// The set this thread collects into, or null (for the file layer).
FlushSet* CollectingSet();

}  // namespace plat
