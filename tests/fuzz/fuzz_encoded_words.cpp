// fuzz_encoded_words.cpp - decoding of RFC 2047 encoded words in header
// texts, and the single-word parser and decoder underneath.
#include <string>

#include "common/diag.h"
#include "mime/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (char* decoded = rz::DecodeHeaderText(text.c_str())) rz::TrackedFree(decoded);
    for (const char* p = text.c_str(); *p; ++p) {
        rz::EncodedWord word;
        if (rz::ParseEncodedWord(p, &word)) {
            if (char* t = rz::DecodeWordText(word.text, word.textLength, word.letter, size % 3)) rz::TrackedFree(t);
            p = word.end - 1;
        }
    }
    return 0;
}
