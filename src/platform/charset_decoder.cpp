// charset_decoder.cpp - iconv from a named charset to UCS-4 (little-endian,
// assembled here byte by byte so that the host's byte order does not
// matter).  Output goes through a small buffer on the stack; nothing is
// allocated per call.
#include "platform/charset_decoder.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <new>

namespace plat {

struct CharsetDecoder {
    iconv_t cd;
};

namespace {

constexpr size_t kChunk = 64;  // code points converted per iconv call

bool AcceptableName(const char* name) {
    return name && *name && std::strchr(name, '/') == nullptr && std::strlen(name) < 128;
}

// Code points from the UCS-4LE bytes iconv wrote.
size_t Unpack(const char* bytes, size_t length, uint32_t* out) {
    size_t n = length / 4;
    for (size_t i = 0; i < n; ++i) {
        auto b = reinterpret_cast<const uint8_t*>(bytes + 4 * i);
        out[i] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                 static_cast<uint32_t>(b[3]) << 24;
    }
    return n;
}

}  // namespace

CharsetDecoder* OpenCharsetDecoder(const char* name) {
    if (!AcceptableName(name)) return nullptr;
    iconv_t cd = ::iconv_open("UCS-4LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    auto* decoder = new (std::nothrow) CharsetDecoder{cd};
    if (!decoder) ::iconv_close(cd);
    return decoder;
}

void CloseCharsetDecoder(CharsetDecoder* decoder) {
    if (!decoder) return;
    ::iconv_close(decoder->cd);
    delete decoder;
}

bool CharsetKnown(const char* name) {
    CharsetDecoder* decoder = OpenCharsetDecoder(name);
    CloseCharsetDecoder(decoder);
    return decoder != nullptr;
}

int DecodeCharset(CharsetDecoder* decoder, const uint8_t** in, size_t* inLeft, uint32_t* out, size_t room,
                  size_t* produced) {
    *produced = 0;
    while (*inLeft > 0) {
        if (*produced == room) return kCharsetOutputFull;
        size_t want = room - *produced < kChunk ? room - *produced : kChunk;
        char bytes[kChunk * 4];
        char* outp = bytes;
        size_t outLeft = want * 4;
        auto* inp = reinterpret_cast<char*>(const_cast<uint8_t*>(*in));
        size_t r = ::iconv(decoder->cd, &inp, inLeft, &outp, &outLeft);
        int error = r == static_cast<size_t>(-1) ? errno : 0;
        *in = reinterpret_cast<const uint8_t*>(inp);
        size_t got = Unpack(bytes, static_cast<size_t>(outp - bytes), out + *produced);
        *produced += got;
        // Room for fewer characters than the converter hands out at once.
        if (error == E2BIG && got == 0) return kCharsetOutputFull;
        if (error == EILSEQ) return kCharsetInvalid;
        if (error == EINVAL) return kCharsetIncomplete;
        if (error != 0 && error != E2BIG) return kCharsetInvalid;
    }
    return kCharsetDone;
}

size_t FinishCharsetDecoder(CharsetDecoder* decoder, uint32_t* out, size_t room) {
    char bytes[kChunk * 4];
    char* outp = bytes;
    size_t outLeft = (room < kChunk ? room : kChunk) * 4;
    ::iconv(decoder->cd, nullptr, nullptr, &outp, &outLeft);
    size_t n = Unpack(bytes, static_cast<size_t>(outp - bytes), out);
    ::iconv(decoder->cd, nullptr, nullptr, nullptr, nullptr);
    return n;
}

}  // namespace plat
