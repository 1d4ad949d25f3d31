// message_identity.h - what the POP3 side needs to know of a message head:
// sender, subject, date and the identity that recognises the message again.
//
// The identity is the Message-ID value, or for a message without one
// "VexMessageHeadersCrc32=" and eight upper-case hex digits: the header CRC
// over the values of From, To, Date, Reply-To, Subject, Mime-Version,
// Content-Type, Approved-By and Sender (first occurrences, absent ones
// skipped).  On failure every text is null.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

constexpr const char* kHeadersCrcPrefix = "VexMessageHeadersCrc32=";

// Results of reading a head's information.
enum MessageInfoCode : int {
    kInfoOk = 0,
    kInfoCannotOpen = 3,  // the file cannot be opened (or the text is too long to be read)
    kInfoNoMemory = 4,
    kInfoNoHead = 5,      // no header lines
};

// from, subject and identity are TrackedMalloc'd (released by the caller
// with TrackedFree); any of the four outputs may be null when not wanted.
// A first line beginning "From " (any case, a mailbox separator) is skipped.
// Used result codes: MessageInfoCode.
int GetRfc822MessageInfo(const char* file, char** from, char** subject, uint32_t* date, char** identity);
// The same from the length bytes of a file's content held in memory (the
// head may be all of it; the rest is not needed): for the same bytes the
// results and outputs are those of GetRfc822MessageInfo on the file.
int GetRfc822MessageInfoFromText(const char* text, size_t length, char** from, char** subject, uint32_t* date,
                                 char** identity);

}  // namespace rz
