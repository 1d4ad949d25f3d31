// mime_body_walk.h - runs the body walker over one message into a mailbox
// folder the way a delivery does, and reads what it stored back through the
// store layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/store_file.h"

namespace mimetest {

struct StoredAttachment {
    std::string shortName;
    std::string longName;
    std::string bytes;
    uint32_t size = 0;
    uint32_t date = 0;
};

struct StoredNode {
    int depth = 0;
    int kind = 0;
    int attachmentIndex = 0;
    std::string type;
    std::string subtype;
};

struct Walked {
    int result = 99;
    std::string letter;
    std::vector<StoredAttachment> attachments;
    bool charsetUnknown = false;
    uint8_t contentFlags = 0;
    std::vector<std::string> leftovers;  // "~is" files left in the folder
    std::vector<std::string> files;      // every file of the folder
    std::vector<StoredNode> nodes;       // the part tree, depth-first (bounded)
    int maxDepth = 0;
};

struct WalkOptions {
    uint8_t mode = 0;          // cipher mode of new files
    bool base52 = false;
    std::string mailboxName;   // for the keep-TNEF setting ("" = none)
    bool plainBody = false;    // CopyPlainBody instead of the MIME walk
    // While the walk runs, no file may grow beyond this many bytes (0: no
    // limit); a write beyond it fails as on a full disk.
    long fileSizeLimit = 0;
    // The attachment count the walk starts from (as if the message already
    // had that many); the files read back are numbered from it.
    int firstAttachment = 0;
};

// Walks message (its whole text, header included) into folder (created)
// with base name folder + "0000abcd".
Walked WalkMessage(const std::string& message, const std::string& folder, const WalkOptions& options = {});
// The keys of the walked copy's files with mode.
rz::StoreCipher WalkCipher(uint8_t mode);

}  // namespace mimetest
