// builtin_keys.h - the scramble tables and key values built into the
// configuration loader and the store's record protection.
//
// They are a setting: the file named by the environment variable
// RIVEZODE_KEYS, else "rivezode.keys" in the SystemFolder, else the
// compiled-in defaults.  The file holds lines "name = value" ('#' starts a
// comment) with hex digits: config_scramble (32 digits), storekey_x (16),
// storekey_p (8 digits, a permutation of 1..8), storekey_y (16),
// store_key_text (24), store_key_constant (8), store_key_multipliers (24
// groups of 8 digits separated by blanks).  A missing entry keeps its
// default.  A malformed file (bad digits, wrong count, unknown name, a
// repeated entry, P not a permutation) or a named file that cannot be read
// is refused with a log line naming the entry (kBuiltInKeysRefused); the
// configuration loader then fails with kConfigDamaged (config.h).
#pragma once

#include <cstdint>
#include <string>

namespace rz {

struct BuiltInKeys {
    uint8_t configScramble[16];   // unscrambles the key block of kelt.emi
    uint8_t storeKeyX[8];         // X0..X7 of the StoreKey unscrambling
    uint8_t storeKeyP[8];         // P1..P8, a permutation of 1..8
    uint8_t storeKeyY[8];         // Y0..Y7
    uint8_t storeKeyText[12];     // the built-in key text of record protection
    uint32_t storeKeyConstant;    // added to the key set's number
    uint32_t multipliers[24];     // mixing steps 1..5 (four each), step 6 a, b, c, unused
};

// The compiled-in defaults (never changed after the first release).
const BuiltInKeys& DefaultBuiltInKeys();
// The values in force in the running call; the defaults until
// LoadBuiltInKeys succeeds in it (and outside a call).
const BuiltInKeys& ActiveBuiltInKeys();

// Parses a setting file's text over a copy of the defaults.  0 and *out set,
// or -1 with *badEntry naming the first entry that is wrong.
int ParseBuiltInKeys(const char* text, BuiltInKeys* out, std::string* badEntry);
// Results of LoadBuiltInKeys.
enum BuiltInKeysResult : int {
    kBuiltInKeysLoaded = 0,
    kBuiltInKeysRefused = -3,  // the file is malformed or cannot be read (logged)
};

// Reads $RIVEZODE_KEYS, else systemFolder + "rivezode.keys", else takes the
// defaults, and makes the result active.  kBuiltInKeysLoaded, or
// kBuiltInKeysRefused (after a log line) when the file is malformed or
// cannot be read; the active values are then the defaults.
BuiltInKeysResult LoadBuiltInKeys(const char* systemFolder);
// What was wrong with the setting at the last LoadBuiltInKeys ("" when it loaded).
const std::string& BuiltInKeysProblem();
// For tests and the po tool: make these values active.
void SetActiveBuiltInKeys(const BuiltInKeys& keys);
// The text of a setting file that gives exactly these values.
std::string FormatBuiltInKeys(const BuiltInKeys& keys);

}  // namespace rz
