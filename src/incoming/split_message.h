// split_message.h - reassembly of messages sent in pieces (message/partial,
// RFC 2046).
//
// The intake parks every queued piece (X-file and D-file) in a split folder
// of the incoming queue: the queue folder + "split." + a three-digit suffix
// of the piece's "id" parameter (SplitFolderSuffix).  ProcessSplitMessage
// scans such a folder, groups the pieces by id and, once a group holds the
// pieces 1 to total, joins them into one new pair in the queue and asks the
// queue walk to list the queue again.  The pair takes the first piece's
// X-file and D-file names, each by exclusive creation; when one of them is
// taken in the queue, a first piece of the own form gives the pair fresh
// names (ReserveQueuePair), while one of the UUCP form (whose X-file names
// its D-file) leaves the group for a later attempt.  The D-file is written
// in place and the X-file (a copy of the first piece's) only after it, so
// that no file of the queue is overwritten and the walk never takes a pair
// half made.  Pieces that cannot be read, or lack "id" or "number", stay
// where they are; a group whose total was never announced is never joined;
// a group that could not be joined keeps its pieces and leaves nothing in
// the queue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rz {

struct SplitPiece {
    std::string xFile, dFile;  // bare names in the split folder
    uint16_t number = 0;
};

struct SplitSet {
    std::string id;
    uint16_t total = 0;               // 0 while no piece has told it
    std::vector<SplitPiece> pieces;   // sorted by number; equal numbers side by side
};

// Results of ReuniteSplitMessage.
constexpr int kReuniteJoined = 0;
constexpr int kReunitePieceUnreadable = 1;
constexpr int kReuniteCannotCreate = 2;
constexpr int kReuniteIncomplete = 3;   // a write failed or a piece is missing
constexpr int kReuniteXFileNotCopied = 4;

// The last three of four lowercase hexadecimal digits of the id's weighted
// character sum; suffix holds 4 bytes.
void SplitFolderSuffix(const char* id, char* suffix);
// InternetQueueFolder() + "split." + suffix + "/".
std::string SplitFolder(const char* suffix);

std::vector<SplitSet> CheckSplitMessage(const char* suffix);
int ReuniteSplitMessage(const char* suffix, const SplitSet& set);
// Sets *restart when a group was joined into a new queued pair.
void ProcessSplitMessage(const char* suffix, bool* restart);

}  // namespace rz
