// new_file_mode.h - the permission bits a new data file gets: 0666 less the
// process's umask (the service sets the umask; the post office's files are
// shared by the users of one group).
#pragma once

namespace plat {

// The permission bits a file created now with 0666 gets.
unsigned NewFileModeBits();
// Gives the open file those bits, as if it had been created now: a file
// that began as a private temporary (created 0600) and became a post-office
// file.  0, or -1 with errno set (the file's owner is someone else, ...).
int GiveNewFileMode(int handle);

}  // namespace plat
