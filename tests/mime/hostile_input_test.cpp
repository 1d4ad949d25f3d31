// Random and hostile bytes through every reader of the toolkit: nothing may
// crash, hang or read outside its input (run under the sanitizers too).
#include <gtest/gtest.h>

#include <string>

#include "common/diag.h"
#include "mime/base64.h"
#include "mime/encoded_words.h"
#include "mime/header_params.h"
#include "mime/header_reader.h"
#include "mime/part_names.h"
#include "mime/quoted_printable.h"
#include "mime/uuencode.h"
#include "mime_helpers.h"

namespace {

// Random text biased towards the characters the parsers react to.
std::string Hostile(unsigned seed, size_t n) {
    // Three quarters of the byte values are mapped into this alphabet and the rest stay raw: 5 % 4
    // is 1, so byte 5 becomes alphabet[5], "b". The modulus leaves out the terminating zero.
    static const char alphabet[] = "=?QqBb_:;\"()<>\\ \t\r\n-.~/abcAZ09%\b\x80\xE8\xFF";
    std::string raw = mimetest::RandomBytes(n, seed);
    for (size_t i = 0; i < raw.size(); ++i) {
        auto c = static_cast<unsigned char>(raw[i]);
        if (c % 4 != 0) raw[i] = alphabet[c % (sizeof alphabet - 1)];
        // Without this a zero byte would end the text early for the readers that take a C string.
        if (raw[i] == 0) raw[i] = 'x';
    }
    return raw;
}

TEST(HostileInput, HeaderParsingAndValueReaders) {
    rz::SetLogSink(rz::DiscardingSink);
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // The fixed first header name gives the content type readers something to work on; the
        // hostile bytes may contain line ends and so break into further lines.
        std::string text = "Content-Type: " + Hostile(seed, 200) + "\n" + Hostile(seed + 1000, 300 + seed);
        rz::MemoryText state;
        rz::MemReaderInit(&state, static_cast<uint32_t>(text.size()));
        rz::PtrList* list = nullptr;
        int status;
        rz::ParseHeaderFromMemory(text.c_str(), &state, &list, &status);
        // One pointer serves all the getters, so each has to set it, to null if need be; otherwise
        // the next TrackedFree would free the previous string again.
        char* out = nullptr;
        rz::GetContentTypeMajor(&out, list);
        rz::TrackedFree(out);
        rz::GetContentTypeMinor(&out, list);
        rz::TrackedFree(out);
        rz::GetMimeVersion(&out, list);
        rz::TrackedFree(out);
        rz::GetBoundary(list, &out);
        rz::TrackedFree(out);
        rz::GetPartFileName(list, &out);
        rz::TrackedFree(out);
        for (int i = 0; i < rz::PtrListCount(list); ++i) {
            const char* value = rz::HeaderAt(list, i)->value;
            char* decoded = rz::DecodeHeaderText(value);
            ASSERT_NE(decoded, nullptr);
            // Decoding may shorten a value but must not lengthen it.
            EXPECT_LE(std::string(decoded).size(), std::string(value).size());
            rz::TrackedFree(decoded);
            rz::ParseRfc822Date(value);
            // StripQuotedStrings writes into its argument, and the value in the list is still
            // needed for the next call.
            std::string copy = value;
            rz::StripQuotedStrings(copy.data());
            rz::FindOutsideQuotes(value, ';');
        }
        rz::PtrListDestroy(list);
        std::string name = Hostile(seed + 7, 60);
        // The results are freed unread: what counts is that the calls return and stay within their
        // input.
        rz::TrackedFree(rz::MakeShortName(name.c_str()));
        rz::TrackedFree(rz::MakeLongName(name.c_str()));
        rz::TrackedFree(rz::EncodeAddress(name.c_str(), 4, "ISO-8859-2", 4));
        rz::TrackedFree(rz::EncodeHeaderText(name.c_str(), "ISO-8859-2", 9, 4));
        rz::TrackedFree(rz::UuBeginLine(("begin 644 " + name).c_str()));
    }
    rz::SetLogSink(nullptr);
}

TEST(HostileInput, PartDecoders) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::string body = Hostile(seed, 20000);
        for (int which = 0; which < 3; ++which) {
            // Lies outside the range accepted below, so a run that did not set the result would
            // fail.
            int result = 99;
            // The same body goes through the three decoders in turn, so each also meets input
            // meant for the others.
            mimetest::RunCodec(body, [&](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
                if (which == 0) return rz::Base64DecodePart(in, r, out, w, "b", 1);
                if (which == 1) return rz::QpDecodePart(in, r, out, w, "b", 2);
                return rz::UudecodePart(in, r, out, w, "b", 0);
            }, &result);
            EXPECT_GE(result, -3);
            EXPECT_LE(result, 2);
        }
    }
}

}  // namespace
