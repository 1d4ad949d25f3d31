// composer.cpp - see composer.h.
//
// The work is cut where the format is: the message's settings and flags
// (Settle), the head (BuildHead), then the body part by part: the text, the
// HTML letter with its related parts, the attachments, the TNEF file.  The
// output is an owned store file that is deleted unless the whole message
// was written.
#include "outgoing/composer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/base64.h"
#include "mime/charsets.h"
#include "mime/encoded_words.h"
#include "mime/header_reader.h"
#include "mime/quoted_printable.h"
#include "mime/tnef.h"
#include "mime/uuencode.h"
#include "outgoing/address_headers.h"
#include "outgoing/letter_structure.h"
#include "outgoing/message_head.h"
#include "outgoing/queued_message.h"
#include "platform/files.h"
#include "post/internet_config_state.h"
#include "post/queue_files.h"
#include "store/accounting.h"
#include "store/attachment_list.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/message_files.h"
#include "store/mim_file.h"
#include "store/store_file.h"

namespace rz {

namespace {

constexpr char kMailer[] = "Brontix v.3.32c";
constexpr int kNoConversion = 255;  // charset code of the quoted-printable encoder: bytes as stored

// What the charset code of the "mim" file selects.
struct CharsetChoice {
    const char* bodyLabel;    // charset of the text part
    const char* wordCharset;  // charset named in encoded words
};

CharsetChoice ChoiceFor(int code) {
    switch (code) {
    case 4:
        return {"ISO-8859-2", "ISO-8859-2"};
    case 5:
        return {"ISO-8859-1", "ISO-8859-1"};
    default:  // 0 to 3
        return {"US-ASCII", "ISO-8859-1"};
    }
}

// A content type as the quoted value of a parameter: no quote or backslash.
std::string QuotedTypeValue(const std::string& type) {
    std::string out;
    for (char c : type)
        if (c != '"' && c != '\\') out += c;
    return out;
}

// A message identifier in angle brackets made of printable characters, short
// enough for one head line.
bool IsPlainMessageId(const std::string& value) {
    if (value.size() < 3 || value.size() > 900 || value.front() != '<' || value.back() != '>') return false;
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

// An attachment's name for the "begin" line and as the ASCII fallback of the
// head: transliterated (the store's code page means nothing outside), no
// quote, backslash or control character that could end the parameter or the
// line.
std::string AttachmentName(const char* name) {
    std::string out;
    for (const char* p = name; *p; ++p) {
        auto c = TransliterateToAscii(static_cast<uint8_t>(*p));
        if (c >= 0x80) c = '_';
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
        out += static_cast<char>(c);
    }
    return out.empty() ? std::string("attachment") : out;
}

// Whether the name must be given in its RFC 2231 form as well: it holds a
// character the ASCII fallback cannot show as it is.
bool NeedsExtendedName(const char* name) {
    for (const char* p = name; *p; ++p) {
        auto c = static_cast<uint8_t>(*p);
        if (c >= 0x80 || c == '"' || c == '\\') return true;
    }
    return false;
}

// The RFC 2231 parameter lines of an attachment's name: "; param*0*=UTF-8''"
// and the percent-encoded UTF-8 in continuation sections short enough for
// a head line each (a %XX is never split).  Each element is one line,
// starting with a blank (a fold).
std::vector<std::string> ExtendedNameLines(const char* param, const char* name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string utf8;
    for (const char* p = name; *p; ++p) {
        auto c = static_cast<uint8_t>(*p);
        if (c < 0x20 || c == 0x7F) continue;
        utf8 += static_cast<char>(c);
    }
    utf8 = Utf8OfStore(utf8);
    std::vector<std::string> sections;
    std::string current;
    for (unsigned char c : utf8) {
        std::string piece;
        // attribute-char of RFC 2231: ASCII printable but for specials,
        // "*", "'" and "%".
        bool plain = c > 0x20 && c < 0x7F && !std::strchr("*'%()<>@,;:\\\"/[]?=", c);
        if (plain) piece = static_cast<char>(c);
        else piece = std::string("%") + kHex[c >> 4] + kHex[c & 15];
        if (current.size() + piece.size() > 60) {
            sections.push_back(current);
            current.clear();
        }
        current += piece;
    }
    sections.push_back(current);
    std::vector<std::string> lines;
    for (size_t i = 0; i < sections.size(); ++i) {
        std::string line = std::string(" ") + param + "*" + std::to_string(i) + "*=" + (i == 0 ? "UTF-8''" : "") +
                           sections[i];
        if (i + 1 < sections.size()) line += ";";
        lines.push_back(line);
    }
    return lines;
}

// A part of the Message-ID that no other post office (nor this one, for an
// identifier it gave again) repeats: 64 random bits.
std::string UniqueIdPart() {
    std::random_device source;
    char text[24];
    std::snprintf(text, sizeof text, "%8.8lX%8.8lX", static_cast<unsigned long>(source() & 0xFFFFFFFFu),
                  static_cast<unsigned long>(source() & 0xFFFFFFFFu));
    return text;
}

// The longest line that SMTP carries (RFC 5321 4.5.3.1.6: 1000 with CR LF).
constexpr long kSmtpLineMax = 998;

// The TNEF reader keeps the stream's body in memory; the correlation key
// sits among the message's attributes, ahead of the attachments, so only
// this much of a larger file is read for it.
constexpr long kTnefScanMax = 16L << 20;

// The correlation key of the message's TNEF file, when it is printable text
// that can stand in a head line.  The file is a store file: an enciphered
// (or very large) one is read through a plain temporary copy of its start.
// false only when memory ran out.
bool TnefCorrelatorOf(const MessageFiles& files, std::string* correlator) {
    correlator->clear();
    std::string path = files.Path("tnf");
    std::string plainPath = path;
    std::string temporary;
    if (files.mode() != kModePlain || files.Length("tnf") > kTnefScanMax) {
        temporary = plat::CreateUniqueTempFile(TempFolder(), "rzt");
        if (temporary.empty()) return true;
        StoreFile in = files.Open("tnf");
        TrackedFile copy(temporary.c_str(), plat::kWrOnly | plat::kTrunc | plat::kBinary);
        bool ok = in.ok() && copy.valid();
        uint8_t chunk[8192];
        long copied = 0;
        while (ok && copied < kTnefScanMax) {
            int n = ReadStoreFile(in.get(), chunk, sizeof chunk);
            if (n <= 0) break;
            ok = plat::Write(copy.get(), chunk, static_cast<unsigned>(n)) == n;
            copied += n;
        }
        copy.Close();
        if (!ok) {
            plat::Remove(temporary.c_str());
            return true;
        }
        plainPath = temporary;
    }
    TnefMessage message;
    ReadTnef(plainPath.c_str(), &message);
    if (!temporary.empty()) plat::Remove(temporary.c_str());
    if (message.TnefCorrelator) {
        size_t n = message.TnefCorrelatorLength;
        while (n > 0 && message.TnefCorrelator[n - 1] == 0) --n;
        bool printable = n > 0;
        for (size_t i = 0; i < n && printable; ++i) {
            auto c = static_cast<unsigned char>(message.TnefCorrelator[i]);
            printable = c >= 0x21 && c <= 0x7E;
        }
        if (printable) correlator->assign(message.TnefCorrelator, n);
        else DebugTrace(kTraceSteps, "    *TNEF correlator is not printable, not sent\n");
    }
    FreeTnef(&message);
    return true;
}

// The output file.  It is written under a name of its own (".part" added)
// and takes its real name only when whole (Keep), so that a composer killed
// half way never leaves a text that would later be sent as if complete;
// otherwise it is closed and deleted when it goes out of scope.
class OutputFile {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)), part_(path_ + ".part") {}
    ~OutputFile() {
        file_.Close();
        if (created_ && !kept_) plat::Remove(part_.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    bool Create(const StoreCipher& cipher) {
        file_ = StoreFile(cipher, part_.c_str(), plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
        created_ = file_.ok();
        return created_;
    }
    int handle() const { return file_.get(); }
    bool Close() { return file_.Close() == 0; }
    // Gives the closed, whole text its real name; false when that failed.
    bool Keep() {
        if (plat::Rename(part_.c_str(), path_.c_str()) != 0) return false;
        kept_ = true;
        return true;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_, part_;
    StoreFile file_;
    bool created_ = false;
    bool kept_ = false;
};

// One message being composed: its settings, flags and head, and the output.
struct Composer {
    const char* base;
    const ZasRecord& record;
    const MessageFiles& files;   // the message's store files, read with its cipher
    bool mime = false;
    bool uuencode = false;
    int charsetCode = 0;
    bool letter = false;          // the message has a DOP letter text
    bool letterEightBit = false;  // the letter holds bytes from 0x80 on
    bool tnef = false;            // base path + "tnf" exists
    bool mixed = false, alternative = false, related = false;
    int32_t attachmentCount = 0;  // AttachmentCount; a negative one counts as 0
    long remaining = 0;           // attachments that are not parts of the HTML letter
    char boundary[32] = {0};
    LetterStructure structure;
    PtrListPtr head;
    std::string sender;
    std::vector<std::string> recipients;
    int out = -1;
    BufferedFile writer;

    Composer(const char* b, const ZasRecord& r, const MessageFiles& f) : base(b), record(r), files(f) {}

    std::string Path(const char* extension) const { return std::string(base) + extension; }
    uint16_t ZasFlags() const { return GetU16(record.bytes, zas::ZasFlags); }
    CharsetChoice Choice() const { return ChoiceFor(charsetCode); }
    const LetterPart& Root() const { return structure.parts[0]; }

    // --- Output lines; a failed write fails the message (kComposeCannotCreate).
    bool Put(const std::string& text) { return WriterPutLine(out, text.c_str(), &writer) != 0; }
    bool PutBoundary(const char* suffix = "", const char* closing = "") {
        return Put(std::string("--") + boundary + suffix + closing);
    }

    // --- Input files.
    int CannotOpen(const std::string& path, int error) {
        LogText(CZ("Chyba %d při otevření souboru '%s'.\n"), error, path.c_str());
        return kComposeCannotOpenInput;
    }
    std::string PartPath(int32_t number, bool base52) const {
        char code[4];
        if (!NameCode3(code, number, base52)) return std::string();
        return std::string(base) + code;
    }
    // Runs encode(in, reader) from the store file at path into the output:
    // kComposeCannotOpenInput when the file cannot be opened or read whole,
    // kComposeCannotCreate when the output could not be written.
    template <typename Encode>
    int From(const std::string& path, Encode encode) {
        if (path.empty()) return CannotOpen(base + std::string("???"), ENOENT);
        StoreFile in = files.OpenAt(path);
        if (!in.ok()) return CannotOpen(path, errno);
        BufferedFile reader;
        ReaderInit(&reader, 1);
        encode(in.get(), &reader);
        if (writer.error) return kComposeCannotCreate;
        if (reader.error) return CannotOpen(path, EIO);
        return kComposeOk;
    }
    int Base64Of(const std::string& path) {
        return From(path, [&](int in, BufferedFile* r) { Base64EncodeFile(in, r, out, &writer); });
    }
    int QpOf(const std::string& path, int code) {
        return From(path, [&](int in, BufferedFile* r) { QpEncodeFile(in, r, out, &writer, code); });
    }
    int UuencodeOf(const std::string& path) {
        return From(path, [&](int in, BufferedFile* r) { UuencodeFile(in, r, out, &writer); });
    }
    // The plain form's text: every line whole, whatever its length,
    // transliterated to ASCII; CR LF, a lone CR and LF each end a line, and
    // an unended last line is ended.
    int PlainCopyOf(const std::string& path) {
        return From(path, [&](int in, BufferedFile* r) {
            uint8_t chunk[4096];
            bool open = false, afterCr = false;
            for (;;) {
                long n = ReaderGetBytes(in, chunk, sizeof chunk, r);
                if (n <= 0) break;
                long w = 0;
                for (long i = 0; i < n; ++i) {
                    uint8_t c = chunk[i];
                    bool lfOfCrLf = afterCr && c == '\n';
                    afterCr = c == '\r';
                    if (lfOfCrLf) continue;
                    if (c == '\r' || c == '\n') {
                        chunk[w++] = '\n';
                        open = false;
                    } else {
                        chunk[w++] = OutputByte(0, c);
                        open = true;
                    }
                }
                if (w && !WriterPutBytes(out, chunk, w, &writer)) return;
            }
            if (open) WriterPutByte(out, '\n', &writer);
        });
    }
    // The letter text or a letter part: quoted-printable in the MIME form,
    // the plain copy otherwise.
    int TextOf(const std::string& path, int code) { return mime ? QpOf(path, code) : PlainCopyOf(path); }
    // The letter's text in the MIME form: quoted-printable of the text in
    // the charset its part is labelled with.  The encoder's own conversions
    // pass bytes that the label's charset lacks through; where the letter
    // holds such bytes it is converted first, into a temporary store file
    // beside the message (removed again), and encoded as it stands.
    int LetterTextOf(const std::string& path) {
        if (!mime || !letterEightBit || charsetCode == 4 || charsetCode > 5)
            return TextOf(path, charsetCode);
        std::string converted = Path("dat.text");
        struct Remove {
            std::string path;
            ~Remove() { plat::Remove(path.c_str()); }
        } removeLater{converted};
        {
            StoreFile in = files.OpenAt(path);
            if (!in.ok()) return CannotOpen(path, errno);
            StoreFile copy(files.cipher(), converted.c_str(), plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
            if (!copy.ok()) return kComposeCannotCreate;
            BufferedFile reader, copyWriter;
            ReaderInit(&reader, 1);
            WriterInit(&copyWriter, 1, 0);
            uint8_t chunk[4096];
            for (;;) {
                long n = ReaderGetBytes(in.get(), chunk, sizeof chunk, &reader);
                if (n <= 0) break;
                for (long i = 0; i < n; ++i) chunk[i] = OutputByte(charsetCode, chunk[i]);
                if (!WriterPutBytes(copy.get(), chunk, n, &copyWriter)) return kComposeCannotCreate;
            }
            if (reader.error) return CannotOpen(path, EIO);
            if (!WriterFlush(copy.get(), &copyWriter) || copy.Close() != 0) return kComposeCannotCreate;
        }
        return QpOf(converted, kNoConversion);
    }
    // Whether the letter has a line longer than SMTP carries, or bytes from
    // 0x80 on; false when it cannot be read (composing then reports it).
    void ScanLetter(bool* longLine, bool* eightBit) {
        *longLine = *eightBit = false;
        StoreFile in = files.Open("dop");
        if (!in.ok()) return;
        BufferedFile reader;
        ReaderInit(&reader, 1);
        uint8_t chunk[4096];
        long line = 0;
        for (;;) {
            long n = ReaderGetBytes(in.get(), chunk, sizeof chunk, &reader);
            if (n <= 0) break;
            for (long i = 0; i < n; ++i) {
                uint8_t c = chunk[i];
                if (c == '\r' || c == '\n') {
                    line = 0;
                    continue;
                }
                if (c >= 0x80) *eightBit = true;
                if (++line > kSmtpLineMax) *longLine = true;
            }
        }
    }

    // --- Steps.
    void Settle();
    int BuildHead();
    int AddIdentity();
    int AddAddresses();
    int AddSubject();
    int AddTnef();
    int TakeLetterStructure();
    int AddMimeType();
    int WriteBody();
    int WriteText();
    int WriteLetterStructure();
    int WriteAttachments();
    int WriteTnef();
    int WritePartFields(const LetterPart& part);
    std::string RootTypeForHead() const;
    std::string PartType(const LetterPart& part) const;
    void Account(long length);
};

// The "mim" settings, the uuencode switch, the TNEF file and the HTML letter
// decide the form of the message.
void Composer::Settle() {
    letter = (ZasFlags() & zas::kHasLetter) != 0;
    auto count = static_cast<int32_t>(GetU32(record.bytes, zas::AttachmentCount));
    attachmentCount = count > 0 ? count : 0;

    MimSettings settings;
    bool haveMim = ReadMimSettings(Path("mim").c_str(), files.cipher(), &settings) == 0;
    if (haveMim) {
        mime = settings.mimeFlag != 0;
        charsetCode = settings.charset;
        if (charsetCode > 5) {
            // A code above 5 asks for the plain form.  Should the message
            // need MIME after all (attachments, TNEF, an HTML letter), its
            // text goes out as US-ASCII, exactly as the plain form has it.
            mime = false;
            charsetCode = 0;
        }
    } else if (FileExists(Path("uue").c_str())) {
        uuencode = true;
    }
    if (attachmentCount > 0 && !mime && !uuencode) mime = true;

    // The plain form is ASCII with lines SMTP can carry.  A letter with a
    // longer line goes as MIME, where quoted-printable folds it; so does a
    // letter or subject with letters outside ASCII when the charset code
    // names a charset that holds them (ISO-8859-2, ISO-8859-1) rather than
    // the transliteration to ASCII.
    bool longLine = false;
    if (letter) ScanLetter(&longLine, &letterEightBit);
    char subject[64];
    GetPascalField(subject, record.bytes, zas::Subject);
    bool subjectEightBit = false;
    for (const char* p = subject; *p; ++p) subjectEightBit = subjectEightBit || static_cast<uint8_t>(*p) >= 0x80;
    bool eightBitCharset = charsetCode == 4 || charsetCode == 5;
    if (!mime && (longLine || (eightBitCharset && (letterEightBit || subjectEightBit)))) mime = true;
}

int Composer::BuildHead() {
    head.reset(CreateHeaderList());
    if (!head) return kComposeNoMemory;
    if (int rc = AddIdentity(); rc != kComposeOk) return rc;
    if (int rc = AddAddresses(); rc != kComposeOk) return rc;
    if (int rc = AddSubject(); rc != kComposeOk) return rc;
    if (int rc = AddTnef(); rc != kComposeOk) return rc;
    if (int rc = TakeLetterStructure(); rc != kComposeOk) return rc;
    if (!mime) return kComposeOk;
    return AddMimeType();
}

// Date, Message-ID and X-Mailer.
int Composer::AddIdentity() {
    char text[kRfc822DateSize + 300];
    FormatRfc822DateFromDos(text, GetU32(record.bytes, zas::MessageDate));
    if (!AddHeader(head.get(), "Date", text)) return kComposeNoMemory;
    // The part letter is read as a signed byte, so from 0x80 on it prints
    // as eight digits.
    auto partLetter = static_cast<int>(static_cast<int8_t>(record.bytes[zas::SentPartLetter.offset]));
    // Identifier and time name the message within its post office; the
    // random part keeps two post offices of one domain (or a restored
    // identifier counter) from giving two messages one Message-ID.
    std::snprintf(text, sizeof text, "<%8.8lX%8.8lX%1.1X.%s@%s>",
                  static_cast<unsigned long>(GetU32(record.bytes, zas::OriginalID)),
                  static_cast<unsigned long>(GetU32(record.bytes, zas::MessageDate)),
                  static_cast<unsigned>(partLetter), UniqueIdPart().c_str(),
                  CallInternetConfig() ? InternetDomain(CallInternetConfig()) : "RODED");
    MakeHeadSafe(text);
    if (!AddHeader(head.get(), "Message-ID", text) || !AddHeader(head.get(), "X-Mailer", kMailer))
        return kComposeNoMemory;
    return kComposeOk;
}

// From, To, Cc, Reply-To and the rest from the address file.
int Composer::AddAddresses() {
    int rc = BuildAddressHeaders(head.get(), files, record, mime, Choice().wordCharset, charsetCode, &sender,
                                 &recipients);
    if (rc != kAddressHeadersOk) {
        char from[32], office[16];
        DebugTrace(kTraceConfig, "* odesilatel:%s@%s\n", GetPascalField(from, record.bytes, zas::SenderText),
                   GetPascalField(office, record.bytes, zas::SourceOffice));
        switch (rc) {
        case kAddressHeadersNoFile:
            return kComposeNoAddressFile;
        case kAddressHeadersNoSender:
            return kComposeNoSender;
        case kAddressHeadersNoRecipient:
            return kComposeNoRecipient;
        default:
            return kComposeNoMemory;
        }
    }
    return kComposeOk;
}

// The subject: an encoded word in the MIME form, ASCII in the plain one.
int Composer::AddSubject() {
    char subject[64];
    GetPascalField(subject, record.bytes, zas::Subject);
    if (subject[0]) {
        // A control character (a line feed typed into the subject) would
        // survive into the encoded word: every one is a blank first.
        MakeHeadSafe(subject);
        if (mime) {
            std::string converted = OutputText(charsetCode, subject);
            char* encoded = EncodeHeaderText(converted.c_str(), Choice().wordCharset, 9, kNoConversion);
            if (!encoded) return kComposeNoMemory;
            bool ok = AddHeader(head.get(), "Subject", encoded);
            TrackedFree(encoded);
            if (!ok) return kComposeNoMemory;
        } else {
            if (!AddHeader(head.get(), "Subject", AsciiText(subject).c_str())) return kComposeNoMemory;
        }
    }
    return kComposeOk;
}

// A TNEF file makes the message MIME and names its correlation key.
int Composer::AddTnef() {
    tnef = FileExists(Path("tnf").c_str());
    if (tnef) {
        if (!mime && !uuencode) mime = true;
        std::string correlator;
        if (!TnefCorrelatorOf(files, &correlator)) return kComposeNoMemory;
        if (!correlator.empty() && !AddHeader(head.get(), "X-MS-TNEF-Correlator", correlator.c_str()))
            return kComposeNoMemory;
    }
    return kComposeOk;
}

// The HTML letter's structure, and the attachments that remain to be sent
// as attachments.
int Composer::TakeLetterStructure() {
    remaining = attachmentCount;
    if (!ReadLetterStructure(base, files.cipher(), &structure)) return kComposeNoMemory;
    if (!structure.empty()) {
        mime = true;
        // Only the attachments that no part of the letter claims are sent
        // as attachments.  Counting stops one past the list's end: a count
        // beyond it leaves an unreadable record, which fails the message.
        long records = files.Length("sou") / static_cast<long>(kSouRecordSize);
        long last = attachmentCount < records + 1 ? attachmentCount : records + 1;
        remaining = 0;
        for (long i = 0; i < last; ++i)
            if (!IsLetterBody(structure, static_cast<int32_t>(i))) ++remaining;
    }
    return kComposeOk;
}

// The boundary, the multipart layout and the head's content type.
int Composer::AddMimeType() {
    // The boundary names the message (identifier and creation time) in 23
    // characters that RFC 2046 allows in a boundary; "=_" cannot occur in
    // quoted-printable or base64 text, so no body line can be taken for it.
    std::snprintf(boundary, sizeof boundary, "=_(%8.8lX.%8.8lX)_=",
                  static_cast<unsigned long>(GetU32(record.bytes, zas::MessageID)),
                  static_cast<unsigned long>(GetU32(record.bytes, zas::CreatedTime)));
    mixed = remaining > 0 || tnef;
    if (!structure.empty()) {
        for (const LetterPart& part : structure.parts)
            if (IsRootChild(structure, part)) related = true;
        alternative = letter;
    }
    if (!AddHeader(head.get(), "MIME-Version", "1.0")) return kComposeNoMemory;
    std::string type;
    bool qp = false;
    if (mixed) {
        type = std::string("multipart/mixed; boundary=\"") + boundary + "\"";
    } else if (alternative) {
        type = std::string("multipart/alternative; boundary=\"") + boundary + "A\"";
    } else if (related) {
        type = std::string("multipart/related; boundary=\"") + boundary + "R\";\n type=\"" +
               QuotedTypeValue(RootTypeForHead()) + "\"";
    } else if (!structure.empty()) {
        type = RootTypeForHead();
        if (!Root().charset.empty()) type += "; charset=" + HeadSafeText(Root().charset);
        qp = true;
    } else {
        type = std::string("text/plain; charset=") + Choice().bodyLabel;
        qp = true;
    }
    if (!AddHeader(head.get(), "Content-type", type.c_str())) return kComposeNoMemory;
    if (qp && !AddHeader(head.get(), "Content-transfer-encoding", "quoted-printable")) return kComposeNoMemory;
    return kComposeOk;
}

// The root's content type for the head: its own, else the "Content-type"
// among its fields, else text/plain.
std::string Composer::RootTypeForHead() const {
    if (!Root().contentType.empty()) return HeadSafeText(Root().contentType);
    for (const auto& field : Root().fields)
        if (CompareNoCase(field.first.c_str(), "Content-type") == 0) return HeadSafeText(field.second);
    return "text/plain";
}

std::string Composer::PartType(const LetterPart& part) const {
    std::string type = part.contentType.empty() ? "application/octet-stream" : HeadSafeText(part.contentType);
    if (!part.charset.empty()) type += "; charset=" + HeadSafeText(part.charset);
    return type;
}

// The extra header fields of a letter part: all but its type and transfer
// encoding.  Locations and a plain Content-Id go out as they are (a
// Content-Id is what the letter's "cid:" references name), everything else
// quoted.
int Composer::WritePartFields(const LetterPart& part) {
    for (const auto& field : part.fields) {
        const char* name = field.first.c_str();
        if (CompareNoCase(name, "Content-type") == 0 || CompareNoCase(name, "Content-transfer-encoding") == 0)
            continue;
        std::string value;
        if (CompareNoCase(name, "Content-Location") == 0 || CompareNoCase(name, "Content-Base") == 0 ||
            (CompareNoCase(name, "Content-Id") == 0 && IsPlainMessageId(field.second))) {
            value = HeadSafeText(field.second);
        } else {
            char* quoted = QuoteHeaderValue(field.second.c_str());
            if (!quoted) return kComposeNoMemory;
            value = quoted;
            TrackedFree(quoted);
        }
        if (!Put(HeadSafeText(field.first) + ": " + value)) return kComposeCannotCreate;
    }
    return kComposeOk;
}

int Composer::WriteText() {
    if ((mixed || related || alternative) && letter) {
        if (!Put(std::string("Content-type: text/plain; charset=") + Choice().bodyLabel) ||
            !Put("Content-transfer-encoding: quoted-printable") || !Put(""))
            return kComposeCannotCreate;
    }
    if (letter)
        if (int rc = LetterTextOf(Path("dop")); rc != kComposeOk) return rc;
    if (alternative && (!Put("") || !PutBoundary("A"))) return kComposeCannotCreate;
    return kComposeOk;
}

int Composer::WriteLetterStructure() {
    if (related && (mixed || alternative)) {
        if (!Put(std::string("Content-type: multipart/related; boundary=\"") + boundary + "R\";") ||
            !Put(" type=\"" +
                 QuotedTypeValue(Root().contentType.empty() ? std::string("application/octet-stream")
                                                            : HeadSafeText(Root().contentType)) +
                 "\"") ||
            !Put(""))
            return kComposeCannotCreate;
    }
    if (related && !PutBoundary("R")) return kComposeCannotCreate;
    if (mixed || related || alternative) {
        if (!Put("Content-type: " + PartType(Root()))) return kComposeCannotCreate;
        if (int rc = WritePartFields(Root()); rc != kComposeOk) return rc;
        if (!Put("Content-transfer-encoding: quoted-printable") || !Put("")) return kComposeCannotCreate;
    }
    // The root's body file is named in the base the post office uses for
    // new names (its short-name option), the other parts' in the message's.
    bool rootBase52 = (ShortNameOptions() & 1) != 0;
    if (int rc = TextOf(PartPath(Root().bodyNumber, rootBase52), kNoConversion); rc != kComposeOk) return rc;
    if (!related) return kComposeOk;
    bool base52 = (ZasFlags() & zas::kBase52Names) != 0;
    for (const LetterPart& part : structure.parts) {
        if (!IsRootChild(structure, part)) continue;
        if (!Put("") || !PutBoundary("R") || !Put("Content-type: " + PartType(part))) return kComposeCannotCreate;
        if (int rc = WritePartFields(part); rc != kComposeOk) return rc;
        if (!Put("Content-Transfer-Encoding: base64") || !Put("")) return kComposeCannotCreate;
        if (int rc = Base64Of(PartPath(part.bodyNumber, base52)); rc != kComposeOk) return rc;
    }
    if (!Put("") || !PutBoundary("R", "--")) return kComposeCannotCreate;
    return kComposeOk;
}

int Composer::WriteAttachments() {
    std::string souPath = Path("sou");
    AttachmentListReader list = files.OpenAttachmentList();
    if (!list.ok()) return CannotOpen(souPath, errno);
    bool base52 = (ZasFlags() & zas::kBase52Names) != 0;
    for (int32_t i = 0; i < attachmentCount; ++i) {
        SouRecord r;
        std::string longName;
        if (list.Next(&r, &longName) != kSouDone) return CannotOpen(souPath, EIO);
        if (IsLetterBody(structure, i)) continue;
        char shortName[96], longText[260];
        GetPascalField(shortName, r.bytes, sou::DisplayName);
        std::snprintf(longText, sizeof longText, "%s", longName.c_str());
        std::string name = AttachmentName(longText[0] ? longText : shortName);
        std::string path = PartPath(i, base52);
        if (mime) {
            // The name as it is, in UTF-8 (RFC 2231 filename*), and its
            // ASCII form as the type's name for readers that know only
            // that.  The two sit in different fields: a reader that finds a
            // plain and an extended form of one parameter takes the plain.
            const char* stored = longText[0] ? longText : shortName;
            if (!Put("") || !PutBoundary() ||
                !Put("Content-Type: application/octet-stream; name=\"" + name + "\""))
                return kComposeCannotCreate;
            if (NeedsExtendedName(stored)) {
                if (!Put("Content-Disposition: attachment;")) return kComposeCannotCreate;
                for (const std::string& line : ExtendedNameLines("filename", stored))
                    if (!Put(line)) return kComposeCannotCreate;
            } else if (!Put("Content-Disposition: attachment; filename=\"" + name + "\"")) {
                return kComposeCannotCreate;
            }
            if (!Put("Content-Transfer-Encoding: base64") || !Put("")) return kComposeCannotCreate;
            if (int rc = Base64Of(path); rc != kComposeOk) return rc;
        } else {
            if (!Put("") || !Put("begin 666 " + name)) return kComposeCannotCreate;
            if (int rc = UuencodeOf(path); rc != kComposeOk) return rc;
            if (!Put("end") || !Put("")) return kComposeCannotCreate;
        }
    }
    return kComposeOk;
}

int Composer::WriteTnef() {
    DebugTrace(kTraceConfig, "    *TNF Existuje\n");
    if (mime) {
        if (!Put("") || !PutBoundary() || !Put("Content-Type: application/ms-tnef") ||
            !Put("Content-Transfer-Encoding: base64") || !Put(""))
            return kComposeCannotCreate;
        return Base64Of(Path("tnf"));
    }
    if (!Put("") || !Put("begin 666 WINMAIL.DAT")) return kComposeCannotCreate;
    if (int rc = UuencodeOf(Path("tnf")); rc != kComposeOk) return rc;
    if (!Put("end") || !Put("")) return kComposeCannotCreate;
    return kComposeOk;
}

int Composer::WriteBody() {
    if (mixed && !PutBoundary()) return kComposeCannotCreate;
    if (alternative) {
        if (mixed && (!Put(std::string("Content-type: multipart/alternative; boundary=\"") + boundary + "A\"") ||
                      !Put("")))
            return kComposeCannotCreate;
        if (!PutBoundary("A")) return kComposeCannotCreate;
    }
    if (int rc = WriteText(); rc != kComposeOk) return rc;
    if (!structure.empty())
        if (int rc = WriteLetterStructure(); rc != kComposeOk) return rc;
    if (alternative && (!Put("") || !PutBoundary("A", "--"))) return kComposeCannotCreate;
    if (!mime && !uuencode) return kComposeOk;
    bool parts = false;
    if (remaining > 0) {
        if (int rc = WriteAttachments(); rc != kComposeOk) return rc;
        parts = true;
    }
    if (tnef) {
        if (int rc = WriteTnef(); rc != kComposeOk) return rc;
        parts = true;
    }
    if (mime && parts && !PutBoundary("", "--")) return kComposeCannotCreate;
    return kComposeOk;
}

// One record of the accounting log for a post office that keeps one.
void Composer::Account(long length) {
    char name[16];
    if (std::strncmp(PostOfficeNameText(name), "ZIRAVI", 6) != 0) return;
    if (!OpenAccounting()) {
        DebugTrace(kTraceConfig, "    *Chyba pri otevreni VAN.LOG.\n");
        return;
    }
    char owner[16], office[16], stamp[32];
    std::string who = std::string(GetPascalField(owner, record.bytes, zas::OwnerId)) + "@" +
                      GetPascalField(office, record.bytes, zas::SourceOffice);
    AccountingWriteKeyword(who.c_str());
    char fields[96];
    std::snprintf(fields, sizeof fields, "I|0|0|%s|%ld||||", AccountingTimestamp(stamp), length);
    AccountingWrite(fields);
    AccountingWriteKeyword(sender.c_str());
    std::string list;
    for (size_t i = 0; i < recipients.size(); ++i) list += (i ? ", " : "") + recipients[i];
    AccountingWrite(list.c_str());
    AccountingWrite("\r\n");
    CloseAccounting();
}

}  // namespace

namespace {

// The message's base (its files' common name) from a base path that ends
// with the dot.
std::string BaseOf(const char* basePath) {
    std::string base(basePath);
    if (!base.empty() && base.back() == '.') base.pop_back();
    return base;
}

// KontrolaVelikostiZasilky over the message's files.
int CheckSize(const MessageFiles& files) {
    int result = kSizeWithinLimit;
    if (CallInternetConfig()) {
        auto limit = static_cast<int32_t>(InternetGatewayLong692(CallInternetConfig()));
        if (limit >= 0 && files.CountedSize(SIZE_MAX) > static_cast<uint64_t>(limit)) result = kSizeOverLimit;
    }
    DebugTrace(kTraceConfig, "    *KontrolaVelikostiZasilky=%d\n", result);
    return result;
}

}  // namespace

int KontrolaVelikostiZasilky(const char* basePath, const StoreCipher& cipher) {
    return CheckSize(MessageFiles(BaseOf(basePath), cipher));
}

char* QuoteHeaderValue(const char* value) {
    if (!value) value = "";
    size_t n = std::strlen(value);
    std::string inner(value, n);
    if (n && value[0] == '"') inner = n >= 2 ? std::string(value + 1, n - 2) : std::string();
    char* escaped = UrlEscape(inner.c_str());
    if (!escaped) return nullptr;
    size_t length = std::strlen(escaped);
    // At most one fold (LF and a space) per 38 characters.
    char* folded = static_cast<char*>(TrackedMalloc(length + 2 * (length / 38 + 1) + 1));
    if (!folded) {
        TrackedFree(escaped);
        return nullptr;
    }
    size_t o = 0, run = 0;
    for (size_t i = 0; i < length; ++i) {
        if (run >= 40 || (run >= 38 && escaped[i] == '%')) {
            folded[o++] = '\n';
            folded[o++] = ' ';
            run = 0;
        }
        folded[o++] = escaped[i];
        ++run;
    }
    folded[o] = 0;
    TrackedFree(escaped);
    return folded;
}

int ComposeMessage(const char* basePath, const ZasRecord& record, bool directSend) {
    (void)directSend;  // the split size of the "mim" file is for other senders
    if (!InternetQueueReady()) {
        DebugTrace(kTraceConfig, "%s", CZ("* RFC822InitOK není O.K.\n"));
        return kComposeNotReady;
    }
    // The size limit and the mail domain come from kelt.int as it is now.
    RefreshInternetConfig();
    // The outgoing queue's keys (number 0) and the message's mode, for its
    // files and the composed text.
    const MessageFiles files(BaseOf(basePath), QueuedMessageCipher(record));

    switch (CheckSize(files)) {
    case kSizeOverLimit:
        return kComposeTooLarge;
    case kSizeNoMemory:
        return kComposeNoMemory;
    default:
        break;
    }

    try {
        Composer c(basePath, record, files);
        c.Settle();
        if (int rc = c.BuildHead(); rc != kComposeOk) return rc;

        OutputFile output(c.Path("dat"));
        if (!output.Create(files.cipher())) {
            LogText("%s", CZ("Chyba: nemohu otevřít pomocný soubor\n"));
            LogText("%s\n", output.path().c_str());
            return kComposeCannotCreate;
        }
        c.out = output.handle();
        WriterInit(&c.writer, 1, 0);
        int rc = WriteHead(c.head.get(), c.out, &c.writer) ? c.WriteBody() : kComposeCannotCreate;
        if (rc == kComposeOk && !WriterFlush(c.out, &c.writer)) rc = kComposeCannotCreate;
        long length = WriterTell(&c.writer);
        if (rc == kComposeOk && !output.Close()) rc = kComposeCannotCreate;
        if (rc == kComposeCannotCreate) {
            // A message cut short by a full disk must not go out as if whole.
            LogText("%s", CZ("Chyba: nemohu zapsat pomocný soubor\n"));
            LogText("%s\n", output.path().c_str());
        }
        if (rc == kComposeOk && !output.Keep()) {
            LogText("%s", CZ("Chyba: nemohu zapsat pomocný soubor\n"));
            LogText("%s\n", output.path().c_str());
            rc = kComposeCannotCreate;
        }
        if (rc != kComposeOk) return rc;
        c.Account(length);
        return kComposeOk;
    } catch (const std::bad_alloc&) {
        return kComposeNoMemory;
    }
}

}  // namespace rz
