// encoded_words.cpp - RFC 2047 encoded words: Q encoding of header texts and
// display names, decoding of "=?charset?Q|B?text?=" words.
//
// The encoder carries the whole text in encoded words once any byte needs
// it (the mail system's clients expect one form per header), converting each
// byte for the composer's output charset first.  Folding keeps every line
// within 76 characters including the header name on the first line.
#include "mime/encoded_words.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/diag.h"
#include "mime/base64.h"
#include "mime/charsets.h"
#include "mime/tracked_copy.h"

namespace rz {

namespace {

constexpr int kLineBudget = 76;

char* Dup(const std::string& text) { return TrackedCopy(text); }

char* DupN(const char* text, size_t n) { return TrackedCopyN(text, n); }

bool NeedsEncoding(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7F) return true;
    }
    return false;
}

bool IsQSpecial(unsigned char c) {
    return c == '\n' || (c != 0 && std::strchr("()<>@,;:\\\"[]=?_", c) != nullptr);
}

bool IsAddressSpecial(char c) { return c != 0 && std::strchr("<>@,;:[]", c) != nullptr; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsDelimiter(char c) { return IsBlank(c) || (c != 0 && std::strchr("\"(),;:.", c) != nullptr); }

// Length of the last line of text, or of the whole text plus prefix when it
// holds no LF.
size_t LastLineLength(const std::string& text, size_t prefix) {
    size_t lf = text.rfind('\n');
    return lf == std::string::npos ? text.size() + prefix : text.size() - lf - 1;
}

// The Q-encoded form of n bytes of text: "=?charset?Q?" words, each byte
// converted for output first, folded with "?=" LF " =?charset?Q?" so that
// no line passes 76 characters (prefix counted on the first line only).
std::string EncodeQ(const char* text, size_t n, const char* charset, size_t prefix, int charsetCode) {
    std::string out;
    size_t charsetLength = std::strlen(charset);
    if (charsetLength + prefix + 10 >= kLineBudget) {
        out += "\n ";
        prefix = 0;
    }
    out += "=?";
    out += charset;
    out += "?Q?";
    size_t lineStart = out.size() > 0 && out[0] == '\n' ? 1 : 0;
    auto fold = [&]() {
        out += "?=\n";
        lineStart = out.size();
        out += " =?";
        out += charset;
        out += "?Q?";
        prefix = 0;
    };
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = ConvertForOutput(charsetCode, static_cast<unsigned char>(text[i]));
        size_t used = out.size() - lineStart + prefix;
        if (c >= 0x20 && c <= 0x7F && !IsQSpecial(c)) {
            if (used >= 74) fold();
            out += c == ' ' ? '_' : static_cast<char>(c);
        } else {
            if (used >= 72) fold();
            char escape[4];
            std::snprintf(escape, sizeof escape, "=%2.2X", c);
            out += escape;
        }
    }
    out += "?=";
    return out;
}

int HexDigitValue(char c) {  // as the quoted-printable decoder: letters beyond F go on from 16
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c >= '0' && c <= '9') return c - '0';
    return c - 'A' + 10;
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

char* EncodeHeaderText(const char* text, const char* charsetName, int prefixLength, int charsetCode) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (!NeedsEncoding(text, n)) return DupN(text, n);
    try {
        return Dup(EncodeQ(text, n, charsetName ? charsetName : "", prefixLength > 0 ? prefixLength : 0,
                           charsetCode));
    } catch (...) {
        return nullptr;
    }
}

char* EncodeAddress(const char* text, int prefixLength, const char* charsetName, int charsetCode) {
    if (!text) text = "";
    DebugTrace(kTraceSteps, "    *Encoding Address='%s'\n", text);
    const char* lt = std::strchr(text, '<');
    const char* gt = std::strchr(text, '>');
    if (!lt || !gt || gt < lt) return DupN(text, std::strlen(text));
    size_t prefix = prefixLength > 0 ? static_cast<size_t>(prefixLength) : 0;
    const char* charset = charsetName ? charsetName : "";
    try {
        std::string out;
        if (lt == text) {
            out.assign(text, static_cast<size_t>(gt - text) + 1);
            const char* rest = gt + 1;
            size_t restLength = std::strlen(rest);
            if (NeedsEncoding(rest, restLength))
                out += EncodeQ(rest, restLength, charset, LastLineLength(out, prefix), charsetCode);
            else
                out.append(rest, restLength);
            return Dup(out);
        }
        size_t nameLength = static_cast<size_t>(lt - text);
        if (nameLength > 0 && text[nameLength - 1] == ' ') --nameLength;
        const char* address = lt;
        size_t addressLength = static_cast<size_t>(gt - lt) + 1;
        if (!NeedsEncoding(text, nameLength)) {
            bool quoted = false;
            bool special = false;
            for (size_t i = 0; i < nameLength; ++i) {
                char c = text[i];
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    quoted = !quoted;
                } else if (!quoted && IsAddressSpecial(c)) {
                    special = true;
                }
            }
            if (special) {
                out += '"';
                for (size_t i = 0; i < nameLength; ++i) {
                    char c = text[i];
                    if (c == '\\') {
                        out += '\\';
                        // A lone backslash at the end is doubled so that it
                        // cannot escape the closing quote.
                        out += i + 1 < nameLength ? text[++i] : '\\';
                    } else if (c == '"') {
                        out += "\\\"";
                    } else {
                        out += c;
                    }
                }
                out += '"';
            } else {
                out.append(text, nameLength);
            }
            out.append(text + nameLength, static_cast<size_t>(gt - (text + nameLength)) + 1);
            return Dup(out);
        }
        out = EncodeQ(text, nameLength, charset, prefix, charsetCode);
        if (LastLineLength(out, prefix) + addressLength + 2 > kLineBudget)
            out += "\n ";
        else
            out += ' ';
        out.append(address, addressLength);
        return Dup(out);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// ParseEncodedWord; when the word fails because no "?=" came before a blank
// or the end, *missingFrom and *missingTo get the stretch of the text that
// was searched in vain.
bool ParseWord(const char* position, EncodedWord* word, const char** missingFrom, const char** missingTo) {
    if (!position || position[0] != '=' || position[1] != '?') return false;
    for (int i = 2; i < 8; ++i)
        if (!position[i]) return false;  // shorter than eight characters
    const char* charset = position + 2;
    const char* q = position + 3;
    while (*q && *q != '?') {
        if (IsBlank(*q)) return false;
        ++q;
    }
    if (*q != '?' || IsBlank(charset[0])) return false;
    char letter = q[1];
    if (letter != 'Q' && letter != 'q' && letter != 'B' && letter != 'b') return false;
    if (q[2] != '?') return false;
    const char* text = q + 3;
    const char* end = text;
    while (*end && !(end[0] == '?' && end[1] == '=')) {
        if (IsBlank(*end)) break;
        ++end;
    }
    if (!*end || IsBlank(*end)) {
        if (missingFrom) *missingFrom = text;
        if (missingTo) *missingTo = end;
        return false;
    }
    word->charset = charset;
    word->charsetLength = static_cast<size_t>(q - charset);
    word->letter = letter;
    word->text = text;
    word->textLength = static_cast<size_t>(end - text);
    word->end = end + 2;
    return true;
}

}  // namespace

bool ParseEncodedWord(const char* position, EncodedWord* word) {
    return ParseWord(position, word, nullptr, nullptr);
}

namespace {

// The decoded bytes of an encoded text into out (room for length bytes:
// the decoded text is never longer than its word); their number.
size_t DecodeWordInto(const char* text, size_t length, char letter, int mode, char* out) {
    size_t n = 0;
    if (letter == 'Q' || letter == 'q') {
        for (size_t i = 0; i < length; ++i) {
            char c = text[i];
            if (c == '=' && i + 2 < length && IsAlnum(text[i + 1]) && IsAlnum(text[i + 2])) {
                auto byte = static_cast<unsigned char>((16 * HexDigitValue(text[i + 1]) + HexDigitValue(text[i + 2])) & 0xFF);
                out[n++] = static_cast<char>(ConvertByMode(mode, byte));
                i += 2;
            } else if (c == '_') {
                out[n++] = ' ';
            } else {
                out[n++] = static_cast<char>(ConvertByMode(mode, static_cast<unsigned char>(c)));
            }
        }
    } else if (letter == 'B' || letter == 'b') {
        Base64DecodeTextN(text, length, out, length, mode, &n);
    }
    return n;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Control characters that came out of encoded words (CR, LF, NUL ...) must
// not reach stored texts, which end up in the headers of replies and
// forwards and in fixed text fields: in a text each becomes a blank, in a
// file name it is dropped.  Returns the new length of the n bytes at text.
size_t TameControls(char* text, size_t n, bool drop) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!IsControl(c))
            text[o++] = text[i];
        else if (!drop)
            text[o++] = ' ';
    }
    return o;
}

}  // namespace

char* DecodeWordText(const char* text, size_t length, char letter, int mode) {
    char* out = static_cast<char*>(TrackedMalloc(length + 1));
    if (!out) return nullptr;
    size_t n = DecodeWordInto(text, length, letter, mode, out);
    out[n] = 0;
    return out;
}

namespace {

// The output of one header text as it is decoded (never longer than the
// input): the bytes written, the blanks that follow an
// encoded word (dropped when another word follows them) and the run of
// adjacent words in one Unicode charset, collected undecoded and converted
// as one, since a sender may split a character between two words.
class HeaderTextOutput {
public:
    HeaderTextOutput(char* out, bool dropControls) : out_(out), dropControls_(dropControls) {}

    void Blank(char c) {
        if (previousWasWord_ && blankStart_ < 0) blankStart_ = static_cast<long>(n_);
        out_[n_++] = c;
    }

    // A delimiter, or a stretch of text that is no encoded word, as it is.
    void Plain(const char* text, size_t length) {
        FlushRun();
        std::memcpy(out_ + n_, text, length);
        n_ += length;
        previousWasWord_ = false;
        blankStart_ = -1;
    }

    void Word(const EncodedWord& word) {
        int kind = CharsetToUnicodeKindN(word.charset, word.charsetLength);
        int mode = kind != kUnicodeNone ? kConvertNone : CharsetToConversionModeN(word.charset, word.charsetLength);
        if (previousWasWord_ && blankStart_ >= 0) n_ = static_cast<size_t>(blankStart_);
        blankStart_ = -1;
        if (kind != runKind_) FlushRun();
        if (kind != kUnicodeNone && runKind_ == kUnicodeNone) {
            runKind_ = kind;
            runStart_ = n_;
        }
        // The decoded text is never longer than its word, and the output
        // never ahead of the input, so it fits where it is written.
        size_t d = DecodeWordInto(word.text, word.textLength, word.letter, mode, out_ + n_);
        // A Unicode run is tamed once converted (a NUL byte may be half
        // of a UTF-16 character).
        if (kind == kUnicodeNone) d = TameControls(out_ + n_, d, dropControls_);
        n_ += d;
        if (runKind_ != kUnicodeNone) runEnd_ = n_;
        previousWasWord_ = true;
    }

    void Finish() {
        FlushRun();
        out_[n_] = 0;
    }

private:
    void FlushRun() {
        if (runKind_ == kUnicodeNone) return;
        size_t runLength = runEnd_ - runStart_;
        size_t converted = ConvertUnicodeTextToStore(runKind_, out_ + runStart_, runLength);
        converted = TameControls(out_ + runStart_, converted, dropControls_);
        size_t tail = n_ - runEnd_;
        std::memmove(out_ + runStart_ + converted, out_ + runEnd_, tail);
        n_ = runStart_ + converted + tail;
        if (blankStart_ >= 0) blankStart_ -= static_cast<long>(runLength - converted);
        runKind_ = kUnicodeNone;
    }

    char* out_;
    bool dropControls_;
    size_t n_ = 0;
    bool previousWasWord_ = false;
    long blankStart_ = -1;  // where blanks after an encoded word began in out
    int runKind_ = kUnicodeNone;
    size_t runStart_ = 0;
    size_t runEnd_ = 0;
};

char* DecodeHeaderTextWith(const char* value, bool dropControls) {
    if (!value) value = "";
    size_t length = std::strlen(value);
    char* out = static_cast<char*>(TrackedMalloc(length + 1));
    if (!out) return nullptr;
    HeaderTextOutput output(out, dropControls);
    const char* missingFrom = nullptr;  // a stretch without "?=" before a blank or the end
    const char* missingTo = nullptr;
    size_t i = 0;
    while (i < length) {
        char c = value[i];
        if (IsBlank(c)) {
            output.Blank(c);
            ++i;
            continue;
        }
        if (IsDelimiter(c)) {
            output.Plain(value + i, 1);
            ++i;
            continue;
        }
        EncodedWord word;
        // A word starting inside a stretch already searched in vain for its
        // "?=" cannot be complete either; skipping the search keeps hostile
        // runs of "=?x?Q?" without an end linear.
        bool hopeless = missingTo && value + i > missingFrom && value + i < missingTo;
        if (!hopeless && ParseWord(value + i, &word, &missingFrom, &missingTo)) {
            output.Word(word);
            i = static_cast<size_t>(word.end - value);
            continue;
        }
        size_t start = i;
        while (i < length && !IsDelimiter(value[i])) ++i;
        output.Plain(value + start, i - start);
    }
    output.Finish();
    return out;
}

}  // namespace

char* DecodeHeaderText(const char* value) { return DecodeHeaderTextWith(value, false); }

char* DecodeHeaderName(const char* value) { return DecodeHeaderTextWith(value, true); }

}  // namespace rz
