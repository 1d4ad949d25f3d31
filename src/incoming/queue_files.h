// queue_files.h - the incoming queue: its folder and the X-file/D-file pairs.
//
// Every message entering the post office from the Internet is a pair of
// files in one queue folder: a D-file ("xxxxxxxx.d", the message exactly as
// it came off the wire) and an X-file (same name ending ".x", who it is for).
// The own form of an X-file is the line "XFILE" and a line
// "P <mailbox or PODLEADR or NEZARAZE> <POP3 user>".  A folder that cannot be
// created is logged and reported as 3; nothing else here fails loudly: an
// X-file without a derivable D-file name gives an empty name.
#pragma once

#include <cstddef>

namespace rz {

// The queue folder (with a trailing '/') and whether it is ready; both live
// until the module is unloaded.
extern char IncomingQueueFolder[260];
extern bool IncomingQueueReady;

// folder null or "": the configuration's stored mail-server folder plus
// "internet/".  Creates the folder with its parents.  0 ready, 3 failed.
int SetUpIncomingQueue(const char* folder);

// The D-file's bare name for an open X-file (read from its start), or "" when
// none can be derived.  xFileName is the X-file's path or bare name;
// uucpNodeName (null: the loaded Internet configuration's UUCP node name)
// is taken off the front of a UUCP data-file reference.
// name holds at least 260 bytes.
void GetDataFileName(int handle, char* name, const char* xFileName,
                     const char* uucpNodeName = nullptr);
// The same for an X-file given by name (opened read-only, binary).
void GetDataFileNameOf(const char* xFilePath, char* name, const char* uucpNodeName = nullptr);

// The X-file that belongs to a D-file path: its last character becomes 'x'.
void XFileNameFor(const char* dFilePath, char* xFilePath, size_t capacity);

// The own form of an X-file: "XFILE" and "P <field1> <field2>", written in
// text mode (CR LF on disk).  A field is cut at a line break, so that no
// field can add lines of its own.  OpenCommandFile creates the file and
// writes it, leaving it open (the handle, or -1 with nothing left behind);
// CloseCommandFile closes it, first flushing it to disk when sync is set
// (0, or -1 when either failed).  WriteCommandFile does both.
int OpenCommandFile(const char* xFilePath, const char* field1, const char* field2);
int CloseCommandFile(int handle, bool sync);
int WriteCommandFile(const char* xFilePath, const char* field1, const char* field2, bool sync);

}  // namespace rz
