// leaf_oracle_helpers.cpp - see leaf_oracle.h.
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "leaf_oracle.h"
#include "mime_helpers.h"

namespace mimetest {

// Runs the Python script on a folder, turns its output into expected copies, and compares such a
// copy with a walked one. The output is a row of words: "message", "letter" and "attachment" are
// each followed by a value, and "end" closes a record. Contents come as hex, so blanks and line
// ends in them cannot split a word.
std::vector<ExpectedCopy> LeafOracle(const std::string& folder, bool* ok) {
    *ok = false;
    std::vector<ExpectedCopy> out;
    std::string command = std::string("/usr/bin/python3 '") + RZ_SOURCE_DIR + "/tests/mime/leaf_oracle.py' '" +
                          folder + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    // Output of a script that failed may be incomplete, so none of it is parsed and *ok stays
    // false.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
    std::istringstream lines(text);
    std::string word, value;
    ExpectedCopy current;
    while (lines >> word) {
        // "end" has no value; reading one would swallow the first word of the next record.
        if (word == "end") {
            out.push_back(current);
            current = ExpectedCopy();
            continue;
        }
        lines >> value;
        if (word == "message") {
            current.name = value;
        } else if (word == "letter") {
            current.hasLetter = value != "-";
            current.letter = value == "-" ? std::string() : Unhex(value);
        } else if (word == "attachment") {
            // "-" stands for an attachment of no bytes, which still counts as one.
            current.attachments.push_back(value == "-" ? std::string() : Unhex(value));
        }
    }
    *ok = true;
    return out;
}

std::string CompareCopy(const ExpectedCopy& expected, const Walked& walked) {
    std::ostringstream diff;
    if (!expected.letter.empty() && walked.letter.find(expected.letter) == std::string::npos)
        diff << "letter: expected " << expected.letter.size() << " bytes " << Hex(expected.letter.substr(0, 80))
             << "..., stored " << walked.letter.size() << " bytes " << Hex(walked.letter.substr(0, 80)) << "...\n";
    size_t at = 0;
    for (size_t i = 0; i < expected.attachments.size(); ++i) {
        const std::string& want = expected.attachments[i];
        size_t found = at;
        while (found < walked.attachments.size() && walked.attachments[found].bytes != want) ++found;
        if (found == walked.attachments.size()) {
            diff << "attachment " << i << " (" << want.size() << " bytes) not stored; stored sizes:";
            for (const StoredAttachment& a : walked.attachments) diff << ' ' << a.bytes.size();
            diff << "\n";
            continue;
        }
        // The next search starts after this match, which enforces the order but allows extra
        // stored attachments. One that is not found leaves the start where it was, so the later
        // ones can still match.
        at = found + 1;
    }
    return diff.str();
}

}  // namespace mimetest
