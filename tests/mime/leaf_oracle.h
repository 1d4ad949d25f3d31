// leaf_oracle.h - what Python's email package says a stored copy of a
// message must hold (tests/mime/leaf_oracle.py), and the comparison of a
// walked copy with it.
#pragma once

#include <string>
#include <vector>

#include "mime_body_walk.h"

namespace mimetest {

struct ExpectedCopy {
    std::string name;
    bool hasLetter = false;
    std::string letter;                    // the first text/plain leaf, decoded
    std::vector<std::string> attachments;  // named or non-text leaves, decoded, in order
};

// Runs leaf_oracle.py over the NAME.eml files of folder; empty with *ok
// false when Python or the script failed.
std::vector<ExpectedCopy> LeafOracle(const std::string& folder, bool* ok);

// The differences between a walked copy and the oracle's: the letter must
// hold the first text part, and every expected attachment must be among the
// stored ones, byte for byte, in order.  Empty when they agree.
std::string CompareCopy(const ExpectedCopy& expected, const Walked& walked);

}  // namespace mimetest
