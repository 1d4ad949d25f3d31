// key_set.h - the key material of the store's record protection.
//
// A key set is filled from a key text (a Pascal string with at least 16
// bytes after its length byte: StoreKey and the record bytes after it, or
// FullStoreKey) and a number (0 normally; the archive passes the delivering
// call's number; -1 empties the set).  It holds the built key text, the mixed
// key text and two DES keys.  A set is a value: the caller keeps it with the
// cipher mode of the files it concerns (StoreCipher, store_file.h).
#pragma once

#include <cstdint>

namespace rz {

struct KeySet {
    uint8_t built[13];   // Pascal: 12 characters, or empty
    uint8_t mixed[17];   // the built text mixed (13 meaningful bytes)
    uint8_t desKey1[8];
    uint8_t desKey2[8];
};

void FillKeySet(KeySet* set, const uint8_t* keyText, int32_t number);

}  // namespace rz
