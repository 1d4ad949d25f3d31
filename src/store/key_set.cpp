// key_set.cpp - filling a key set from a key text and a number: the built
// key text, its mixing and the two DES keys.  Never fails.
#include "store/key_set.h"

#include <cstring>

#include "store/builtin_keys.h"
#include "store/des.h"

namespace rz {

namespace {

// Writes the four bytes of w, least significant first, at m[i..i+3].
void PutWord(uint8_t* m, int i, uint32_t w) {
    for (int k = 0; k < 4; ++k) m[i + k] = static_cast<uint8_t>(w >> (8 * k));
}

void Mix(uint8_t* m, const uint32_t* mul) {
    // m[1..12] are the characters M1..M12.
    for (int step = 0; step < 5; ++step) {
        int first = 1 + 2 * step;
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) w += static_cast<uint32_t>(m[first + k]) * mul[4 * step + k];
        PutWord(m, first, w);
    }
    uint32_t w = static_cast<uint32_t>(m[2]) * mul[20] +
                 static_cast<uint32_t>(m[11] + 256u * m[12]) * mul[21] +
                 static_cast<uint32_t>(m[1]) * mul[22];
    m[11] = static_cast<uint8_t>(w);
    m[12] = static_cast<uint8_t>(w >> 8);
    m[1] = static_cast<uint8_t>(w >> 16);
    m[2] = static_cast<uint8_t>(w >> 24);
}

}  // namespace

void FillKeySet(KeySet* set, const uint8_t* keyText, int32_t number) {
    const BuiltInKeys& keys = ActiveBuiltInKeys();
    std::memset(set, 0, sizeof *set);
    if (number != -1) {
        uint8_t* b = set->built;
        b[0] = 12;
        std::memcpy(b + 1, keyText + 1, 8);
        std::memcpy(b + 9, keys.storeKeyText, 4);
        if (number != 0) {
            uint32_t m = static_cast<uint32_t>(number) + keys.storeKeyConstant;
            for (int group = 0; group < 3; ++group)
                for (int k = 0; k < 4; ++k)
                    b[1 + 4 * group + k] = static_cast<uint8_t>(b[1 + 4 * group + k] + (m >> (8 * k)));
        }
        std::memcpy(set->mixed, b, sizeof set->built);
        Mix(set->mixed, keys.multipliers);
    }
    if (keyText[0] != 0 && number != -1) {
        uint8_t k[8];
        std::memcpy(k, set->built + 1, 8);
        DesSchedule built;
        DesMakeSchedule(&built, k);
        std::memcpy(set->desKey1, k, 8);
        DesEncryptWith(built, set->desKey1);
        std::memcpy(set->desKey2, keyText + 9, 8);
        DesEncryptWith(built, set->desKey2);
    }
}

}  // namespace rz
