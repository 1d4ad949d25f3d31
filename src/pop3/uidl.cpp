// uidl.cpp - the unique-id rule (see uidl.h).
#include "pop3/uidl.h"

#include <cstring>

namespace rz {

bool IsValidUidl(const char* text, size_t length) {
    if (text == nullptr || length == 0 || length > kUidlMaxLength) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A NUL within the counted length fails here too, since 0 is below 0x21.
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

// The null test comes first because strlen requires a string.
bool IsValidUidl(const char* text) { return text != nullptr && IsValidUidl(text, std::strlen(text)); }

}  // namespace rz
