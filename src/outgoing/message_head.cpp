// message_head.cpp - see message_head.h.
#include "outgoing/message_head.h"

#include <cstring>
#include <new>

#include "common/cp1250.h"
#include "common/diag.h"
#include "mime/charsets.h"
#include "mime/header_reader.h"

namespace rz {

namespace {

// The buffer holds n + 1 bytes, so even an empty text yields a terminated string; the caller owns
// it.
char* Copy(const char* text, size_t n) {
    char* copy = static_cast<char*>(TrackedMalloc(n + 1));
    if (!copy) return nullptr;
    if (n) std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

uint8_t AsciiOrQuestionMark(uint8_t c) {
    uint8_t t = TransliterateToAscii(c);
    // The transliteration may still give a byte from 0x80 on; turning that into "?" keeps the
    // result ASCII.
    return t < 0x80 ? t : static_cast<uint8_t>('?');
}

}  // namespace

uint8_t OutputByte(int charsetCode, uint8_t c) {
    if (c < 0x80) return c;
    switch (charsetCode) {
    case 0:
    case 1:
    case 2:
    case 3:
        return AsciiOrQuestionMark(c);
    case 4:
        return ConvertForOutput(charsetCode, c);
    case 5: {
        char32_t cp = UnicodeOfStoreByte(c);
        // ISO-8859-1 bytes from 0xA0 equal their code points: U+00E9 goes out as 0xE9, while
        // U+010D lies above 0xFF and is transliterated.
        if (cp >= 0xA0 && cp <= 0xFF) return static_cast<uint8_t>(cp);
        return AsciiOrQuestionMark(c);
    }
    default:
        return c;
    }
}

std::string OutputText(int charsetCode, const std::string& text) {
    std::string out = text;
    for (char& ch : out) ch = static_cast<char>(OutputByte(charsetCode, static_cast<uint8_t>(ch)));
    return out;
}

std::string Utf8OfStore(const std::string& text) {
    std::string out;
    // A NUL is no character of a name: '?'.
    for (unsigned char c : text) AppendUtf8(&out, c == 0 ? U'?' : UnicodeOfStoreByte(c));
    return out;
}

bool AddHeader(PtrList* list, const char* name, const char* value) {
    if (!list || !name) return false;
    if (!value) value = "";
    void* memory = TrackedMalloc(sizeof(HeaderLine));
    if (!memory) return false;
    auto* line = new (memory) HeaderLine();
    size_t valueLength = std::strlen(value);
    line->name = Copy(name, std::strlen(name));
    line->value = Copy(value, valueLength);
    line->valueLength = static_cast<uint32_t>(valueLength);
    // The list is tried last, so it never receives a line lacking its name or value; on failure
    // the line, perhaps with a null copy, is still owned here and freed.
    if (!line->name || !line->value || !PtrListAdd(list, line)) {
        FreeHeaderLine(line);
        return false;
    }
    return true;
}

bool AppendToHeader(PtrList* list, int index, const char* separator, const char* text) {
    HeaderLine* line = HeaderAt(list, index);
    if (!line) return false;
    size_t old = line->value ? std::strlen(line->value) : 0;
    size_t a = std::strlen(separator), b = std::strlen(text);
    // The joined value is built before the old one is freed, so a failed allocation changes
    // nothing. "a@b" with ", " and "c@d" takes 3 + 2 + 3 + 1 = 9 bytes, and valueLength becomes 8.
    char* joined = static_cast<char*>(TrackedMalloc(old + a + b + 1));
    if (!joined) return false;
    if (old) std::memcpy(joined, line->value, old);
    std::memcpy(joined + old, separator, a);
    std::memcpy(joined + old + a, text, b);
    joined[old + a + b] = 0;
    TrackedFree(line->value);
    line->value = joined;
    line->valueLength = static_cast<uint32_t>(old + a + b);
    return true;
}

// Stops at the first field that fails, so part of the head may already be written when this
// returns false.
bool WriteHead(const PtrList* list, int file, BufferedFile* writer) {
    for (int i = 0; i < PtrListCount(list); ++i)
        if (!WriteHeaderLine(HeaderAt(list, i), file, writer)) return false;
    return WriterPutLine(file, "", writer) != 0;
}

void MakeHeadSafe(char* text) {
    for (; *text; ++text) {
        // Where char is signed, bytes from 0x80 on would compare as negative and be blanked too
        // without this cast.
        auto c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7F) *text = ' ';
    }
}

std::string HeadSafeText(const std::string& text) {
    std::string safe = text;
    // Runs over the string's full length, so an embedded NUL also becomes a space, whereas
    // MakeHeadSafe stops there. A fold's LF is lost as well, so folds must be added afterwards.
    for (char& ch : safe) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) ch = ' ';
    }
    return safe;
}

}  // namespace rz
