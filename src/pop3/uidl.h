// uidl.h - what a server's unique-id listing may hold.
//
// RFC 1939 gives a message's unique id as 1 to 70 characters in the range
// 0x21 to 0x7E.  Anything else (an overlong text, blanks, a bare CR or other
// control bytes) is not a unique id: such a message is treated as one
// without UIDL and is recognised by its identity instead, and nothing of the
// text reaches a box file.  Cannot fail.
#pragma once

#include <cstddef>

namespace rz {

constexpr size_t kUidlMaxLength = 70;

// Whether the length bytes at text form a unique id.
bool IsValidUidl(const char* text, size_t length);
// The same for a NUL-terminated text (null is not valid).
bool IsValidUidl(const char* text);

}  // namespace rz
