// mime_body.cpp - the MIME body walker.
//
// One call per part: the part's header is read, its node filled, and the
// part is taken as a multipart (its children in a loop, each a call one
// level deeper), an encapsulated message (its text kept as one attachment
// "ZASILKA.n\DOPIS.TXT", taken apart further when it has a MIME version of
// its own), a skipped part (message/partial, message/external-body) or a
// data part (the letter, or an attachment decoded into a temporary file in
// the mailbox folder and then renamed to its attachment file).  Depth is
// bounded by kMaxBodyDepth; the longest line held in memory is one piece of
// kLineMax characters, so memory does not grow with a part's size.
#include "mime/mime_body.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/base64.h"
#include "mime/boundary_line.h"
#include "mime/charsets.h"
#include "mime/header_params.h"
#include "mime/header_reader.h"
#include "mime/padded_boundary.h"
#include "mime/percent_coding.h"
#include "mime/quoted_printable.h"
#include "mime/tnef_extract.h"
#include "mime/uuencode.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/attachment_list.h"

namespace rz {

ParseContext::ParseContext()
    : names(CreatePartNameList()), nameIndex(CreatePartNameIndex()),
      tree(NewPartNode()) {
    WriterInit(&letterWriter, 1, 1);
}

ParseContext::~ParseContext() = default;

namespace {

// A text of the tracked allocator, released when it goes out of scope.
class OwnedText {
public:
    OwnedText() = default;
    explicit OwnedText(char* text) : text_(text) {}
    ~OwnedText() { TrackedFree(text_); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    char** out() {
        TrackedFree(text_);
        text_ = nullptr;
        return &text_;
    }
    const char* get() const { return text_; }
    char* mutableText() { return text_; }
    bool empty() const { return !text_ || !*text_; }
    std::string str() const { return text_ ? std::string(text_) : std::string(); }

private:
    char* text_ = nullptr;
};

// The counters of one level that number its nested multiparts ("CAST.n\")
// and encapsulated messages ("ZASILKA.n\").
struct LevelCounters {
    int messages = 0;
    int containers = 0;
};

std::string FolderOf(const std::string& base) {
    size_t slash = base.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
}

uint32_t NowPacked() { return PackedFromTimeT(plat::Now()); }

std::string Upper(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// A store file of the walk that is gone when it goes out of scope unless it
// was kept (Disown): a temporary file in the mailbox folder ("~is..."), or
// (the second constructor) a part's attachment file written in place.
class TempFile {
public:
    TempFile(const ParseContext& context, uint8_t mode) {
        // Named after the copy ("~is" + its eight digits + a unique part),
        // so that whoever removes the remains of a copy cut short finds its
        // temporary files too.
        std::string folder = FolderOf(context.base);
        std::string prefix = "~is" + context.base.substr(folder.size());
        path_ = plat::CreateUniqueTempFile(folder.empty() ? nullptr : folder.c_str(), prefix.c_str());
        if (path_.empty()) {
            error_ = errno;
            return;
        }
        file_ = StoreFile(StoreCipher{context.cipher.keys, mode}, path_.c_str(),
                          plat::kWrOnly | plat::kTrunc | plat::kBinary);
        if (!file_.ok()) error_ = errno;
        WriterInit(&writer_, 1, 1);
    }
    // The attachment file at path itself, created (or emptied) for writing.
    TempFile(const ParseContext& context, const std::string& path) : path_(path), inPlace_(true) {
        file_ = StoreFile(context.cipher, path_.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        if (!file_.ok()) error_ = errno;
        WriterInit(&writer_, 1, 1);
    }
    ~TempFile() {
        file_.Close();
        if (!path_.empty() && !disowned_) plat::Remove(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return file_.ok(); }
    int error() const { return error_; }
    int handle() const { return file_.get(); }
    BufferedFile* writer() { return &writer_; }
    const std::string& path() const { return path_; }
    LetterTarget target() { return LetterTarget{file_.get(), &writer_}; }
    // Flushes and closes; false when either failed.
    bool Finish() {
        if (!file_.ok()) return false;
        bool flushed = WriterFlush(file_.get(), &writer_) != 0;
        return file_.Close() == 0 && flushed;
    }
    long written() const { return WriterTell(&writer_); }
    void Disown() { disowned_ = true; }
    // Whether the file is already where it is kept (no rename needed).
    bool inPlace() const { return inPlace_; }

private:
    std::string path_;
    StoreFile file_;
    BufferedFile writer_;
    int error_ = 0;
    bool disowned_ = false;
    bool inPlace_ = false;
};

void ReportTempFailure(const std::string& path, int error) {
    LogText(CZ("Chyba při založení souboru '%s'.\n"), path.c_str());
    DebugTrace(kTraceSteps, "    *Error opening TempName '%s' err='%d'...\n", path.c_str(), error);
}

// What one level knows about its part.
struct PartInfo {
    const PtrList* headers = nullptr;           // this part's header list
    const PtrList* enclosingHeaders = nullptr;  // the enclosing part's
    const char* boundary = nullptr;             // of the enclosing multipart
    bool hadHeaders = false;
    int depth = 0;
    int number = 0;
    std::string prefix;
    std::string type;
    std::string subtype;
    MimePartNode* node = nullptr;
};

void TracePart(const PartInfo& p, const char* format, const char* text) {
    std::string f = std::string("    *%s:%d/%d:") + format;
    DebugTrace(kTraceSteps, f.c_str(), p.prefix.c_str(), p.depth, p.number, text);
}

bool HasBoundary(const char* boundary) { return boundary && *boundary; }

// Whether a read of the D-file failed during the walk.  The reader then
// gives the end of the file to whatever reads on (until a seek), so every
// level that took its part as ended looks here before it counts the part
// as whole.
bool ReadFailed(const ParseContext& c) { return c.dReader && c.dReader->error; }

// The results after which nothing more of the message is stored.
bool Stops(int result) { return result == kBodyWriteFailed || result == kBodyReadFailed; }

// Whether the line that the reader has just passed was "--" + boundary
// (with CR LF, LF or nothing after it): the decoders that end at a boundary
// without telling which one leave that to be found out afterwards.
int BoundaryJustRead(ParseContext& c, const char* boundary) {
    if (!HasBoundary(boundary)) return kNotBoundary;
    long here = ReaderTell(c.dFile, c.dReader);
    size_t blen = std::strlen(boundary);
    if (blen > kLineMax) return kNotBoundary;
    long span = static_cast<long>(blen) + 6 + 64;  // room for transport padding
    long from = here > span ? here - span : 0;
    std::string tail(static_cast<size_t>(here - from), '\0');
    ReaderSeek(c.dFile, c.dReader, from);
    long got = ReaderGetBytes(c.dFile, tail.data(), static_cast<long>(tail.size()), c.dReader);
    ReaderSeek(c.dFile, c.dReader, here);
    tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ' || tail.back() == '\t'))
        tail.pop_back();
    std::string open = "--" + std::string(boundary);
    auto endsAsLine = [&](const std::string& form) {
        if (tail.size() < form.size() || tail.compare(tail.size() - form.size(), form.size(), form) != 0)
            return false;
        size_t start = tail.size() - form.size();
        return start == 0 || tail[start - 1] == '\n' || tail[start - 1] == '\r';
    };
    if (endsAsLine(open + "--")) return kClosingBoundary;
    if (endsAsLine(open)) return kBoundary;
    return kNotBoundary;
}

// Reads lines until a boundary line of boundary: its code, or 0 at the end
// of the file.  traceFormat (may be null) traces each line passed over.
int SkipToBoundary(ParseContext& c, const PartInfo* p, const char* boundary, const char* traceFormat) {
    char line[kLineMax + 1];
    bool ended = true;
    bool atStart = true;
    while (ReaderReadLinePiece(c.dFile, line, c.dReader, kLineMax, &ended)) {
        bool first = atStart;
        atStart = ended;
        if (!first) continue;
        int kind = ended ? PaddedBoundaryKind(line, boundary) : kNotBoundary;
        if (kind != kNotBoundary) return kind;
        if (traceFormat && p) TracePart(*p, traceFormat, line);
    }
    return kBodyEnd;
}

// The end of a part inside a multipart: a part that ended before its
// boundary reads on to it.
int FinishPart(ParseContext& c, const PartInfo& p, int result) {
    TracePart(p, "Bodypart processing result:%s", std::to_string(result).c_str());
    if (ReadFailed(c)) return kBodyReadFailed;
    if (!HasBoundary(p.boundary)) return result < 0 ? result : kBodyEnd;
    if (result != kBodyEnd) return result;
    // What lies between the end of a part's data (a base64 end, a
    // uuencoded block's end) and the boundary is not part of its bytes.
    int kind = SkipToBoundary(c, &p, p.boundary, "AFTER DATA:=%s");
    if (kind == kBodyEnd) TracePart(p, "End of File.%s", "");
    return kind;
}

// Where decoded letter bytes go: straight into the letter file, or through
// the character conversion of a Unicode charset.
//
// The line end before a boundary line belongs to the boundary (RFC 2046):
// each line end is held back until more text follows or the input ends.
struct TextSink {
    int file = -1;
    BufferedFile* writer = nullptr;
    int mode = kConvertNone;  // byte conversion (ISO-8859-2, Windows-1250)
    UnicodeToStore unicode;   // kind kUnicodeNone: not used
    bool pendingEnd = false;

    bool Put(const char* text, size_t n) {
        if (pendingEnd) {
            pendingEnd = false;
            if (!WriterPutBytes(file, "\r\n", 2, writer)) return false;
        }
        if (unicode.kind != kUnicodeNone) {
            uint8_t out[kLineMax + 4];
            size_t at = 0;
            while (at < n) {
                size_t chunk = n - at < kLineMax ? n - at : kLineMax;
                size_t m = ConvertUnicodeToStore(&unicode, reinterpret_cast<const uint8_t*>(text) + at, chunk, out);
                if (m && !WriterPutBytes(file, out, static_cast<long>(m), writer)) return false;
                at += chunk;
            }
            return true;
        }
        if (mode == kConvertNone) return n == 0 || WriterPutBytes(file, text, static_cast<long>(n), writer);
        uint8_t out[kLineMax + 1];
        size_t at = 0;
        while (at < n) {
            size_t chunk = n - at < kLineMax ? n - at : kLineMax;
            for (size_t i = 0; i < chunk; ++i) out[i] = ConvertByMode(mode, static_cast<uint8_t>(text[at + i]));
            if (!WriterPutBytes(file, out, static_cast<long>(chunk), writer)) return false;
            at += chunk;
        }
        return true;
    }
    bool EndLine() {
        if (pendingEnd && !Put("", 0)) return false;
        if (unicode.kind != kUnicodeNone) {
            uint8_t rest[4];
            size_t n = FinishUnicodeToStore(&unicode, rest);
            if (n && !WriterPutBytes(file, rest, static_cast<long>(n), writer)) return false;
        }
        pendingEnd = true;
        return true;
    }
    // The end of the input: the held line end is written.
    bool EndInput() { return !pendingEnd || Put("", 0); }
    // A boundary follows: the held line end is dropped.
    void EndAtBoundary() { pendingEnd = false; }
};

int RecordWithNames(ParseContext& c, const std::string& shortName, const std::string& longName, uint32_t size,
                    uint32_t date, int32_t* index) {
    return RecordAttachment(c, shortName.c_str(), longName.empty() ? nullptr : longName.c_str(), size, date, index);
}

// A "begin" line inside a text: the uuencoded file becomes an attachment
// when it decodes.  *consumedNext is set when the line after the block was
// read and must be handled by the caller as text (nextLine); the result is
// 0, kBodyWriteFailed when the attachment cannot be recorded, or
// kBodyReadFailed when the block could not be read.
int EmbeddedUuFile(ParseContext& c, const char* beginLine, const char* name, const char* boundary, bool* decoded) {
    *decoded = false;
    DebugTrace(kTraceSteps, "    *uuencoded file start found: %s\n", beginLine);
    long after = ReaderTell(c.dFile, c.dReader);
    std::string path = AttachmentPath(c, c.attachmentCount);
    if (path.empty()) return kBodyEnd;
    int result;
    long written = 0;
    {
        StoreFile file(c.cipher, path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        if (!file.ok()) {
            LogText(CZ("Chyba při založení souboru '%s'.\n"), path.c_str());
            return kBodyEnd;
        }
        BufferedFile writer;
        WriterInit(&writer, 1, 0);
        result = UudecodePart(c.dFile, c.dReader, file.get(), &writer, boundary, kConvertNone);
        DebugTrace(kTraceSteps, "    *UUDecode res=%d\n", result);
        // A block cut short by the enclosing boundary did not decode.
        if (result == kDecodeEnd && BoundaryJustRead(c, boundary) != kNotBoundary) result = kDecodeIncomplete;
        written = WriterTell(&writer);
        if (file.Close() != 0 && result == kDecodeEnd) result = kDecodeWriteFailed;
    }
    if (ReadFailed(c)) {
        plat::Remove(path.c_str());
        return kBodyReadFailed;
    }
    if (result != kDecodeEnd) {
        plat::Remove(path.c_str());
        ReaderSeek(c.dFile, c.dReader, after);
        return kBodyEnd;
    }
    OwnedText shortName(MakeShortName(name));
    OwnedText longName(MakeLongName(name));
    DebugTrace(kTraceSteps, "    *UUENCODED Filename (Short)='%s'", shortName.get() ? shortName.get() : "");
    DebugTrace(kTraceSteps, "    *UUENCODED Filename (Long)='%s'", longName.get() ? longName.get() : "");
    // A name that keeps nothing (dots and folder separators only, "..\..")
    // names no file: it is named as an unnamed part, never used as it came.
    std::string s = shortName.str();
    if (s.empty()) {
        char unnamed[32];
        UnnamedPartName(unnamed, c.attachmentCount + 1, "APPLICATION", "OCTET-STREAM");
        s = unnamed;
    }
    std::string l = longName.empty() ? s : longName.str();
    if (RecordWithNames(c, s, l, static_cast<uint32_t>(written), NowPacked(), nullptr) != 0) {
        plat::Remove(path.c_str());
        return kBodyWriteFailed;
    }
    *decoded = true;
    return kBodyEnd;
}

// Copies text lines into sink until a boundary line (its code) or the end
// of the file (0); kBodyWriteFailed when writing failed, kBodyReadFailed
// when an embedded block could not be read.  With
// embeddedFiles, uuencoded blocks become attachments.  *firstWasBoundary
// tells whether the very first line was the boundary.
int CopyTextLines(ParseContext& c, TextSink& sink, const char* boundary, bool embeddedFiles,
                  bool* firstWasBoundary) {
    char line[kLineMax + 1];
    bool ended = true;
    bool atStart = true;
    bool firstLine = true;
    if (firstWasBoundary) *firstWasBoundary = false;
    // After a decoded block the next line is looked at for its "end".
    bool expectEnd = false;
    while (ReaderReadLinePiece(c.dFile, line, c.dReader, kLineMax, &ended)) {
        bool first = atStart;
        atStart = ended;
        if (first) {
            int kind = ended ? PaddedBoundaryKind(line, boundary) : kNotBoundary;
            if (kind != kNotBoundary) {
                if (firstWasBoundary) *firstWasBoundary = firstLine;
                sink.EndAtBoundary();
                if (!WriterFlush(sink.file, sink.writer)) return kBodyWriteFailed;
                return kind;
            }
            firstLine = false;
            if (expectEnd) {
                expectEnd = false;
                if (std::strncmp(line, "end", 3) == 0) {
                    // The "end" line belongs to the block; the rest of a
                    // longer line is dropped with it.
                    while (!ended && ReaderReadLinePiece(c.dFile, line, c.dReader, kLineMax, &ended)) {
                    }
                    atStart = true;
                    continue;
                }
            }
            if (embeddedFiles && ended) {
                OwnedText name(UuBeginLine(line));
                if (name.get()) {
                    bool decoded = false;
                    int r = EmbeddedUuFile(c, line, name.get(), boundary, &decoded);
                    if (r != kBodyEnd) return r;
                    if (decoded) {
                        expectEnd = true;
                        continue;
                    }
                }
            }
        }
        if (!sink.Put(line, std::strlen(line))) return kBodyWriteFailed;
        if (ended && !sink.EndLine()) return kBodyWriteFailed;
    }
    if (!sink.EndInput() || !WriterFlush(sink.file, sink.writer)) return kBodyWriteFailed;
    return kBodyEnd;
}

// The decoded bytes of a Unicode letter, handed on by the decoder's writer
// as it flushes them, go through the character conversion into the letter;
// the conversion carries a character that spans two flushes over.
bool PassToSink(void* context, const uint8_t* data, long count) {
    return static_cast<TextSink*>(context)->Put(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
}

// The end of a converted letter: the rest of the conversion, and the
// letter flushed.  kBodyEnd or kBodyWriteFailed.
int FinishConversion(TextSink& sink) {
    uint8_t rest[4];
    size_t finished = FinishUnicodeToStore(&sink.unicode, rest);
    if (finished && !WriterPutBytes(sink.file, rest, static_cast<long>(finished), sink.writer)) return kBodyWriteFailed;
    return WriterFlush(sink.file, sink.writer) != 0 ? kBodyEnd : kBodyWriteFailed;
}

int Walk(ParseContext& c, const PtrList* headers, const PtrList* enclosingHeaders, const char* boundary, int depth,
         int number, const std::string& prefix, MimePartNode* node, LetterTarget letter, LevelCounters& parent);

// --- Node filling ---

// Strips one pair of enclosing double quotes in place.
void Unquote(std::string* s) {
    if (s->size() >= 2 && s->front() == '"' && s->back() == '"') *s = s->substr(1, s->size() - 2);
}

bool FillNode(ParseContext& c, PartInfo& p) {
    MimePartNode* node = p.node;
    node->PartId = static_cast<uint32_t>(c.partCounter);
    node->Depth = p.depth;
    node->PartNumber = p.number;
    for (int i = 0; i < PtrListCount(p.headers); ++i) {
        const HeaderLine* h = HeaderAt(p.headers, i);
        if (h && !AddPartHeader(node, h->name, h->value ? h->value : "")) return false;
    }
    if (!SetPartText(&node->Type, p.type.c_str()) || !SetPartText(&node->Subtype, p.subtype.c_str())) return false;
    if (p.type == "MULTIPART" && p.subtype == "RELATED") {
        OwnedText v;
        GetHeaderParam(p.headers, "Content-Type", "type", v.out());
        std::string t = v.str();
        Unquote(&t);
        if (v.get() && !SetPartText(&node->RelatedType, t.c_str())) return false;
        GetHeaderParam(p.headers, "Content-Type", "start", v.out());
        t = v.str();
        Unquote(&t);
        if (v.get() && !SetPartText(&node->RelatedStart, t.c_str())) return false;
    }
    const char* id = GetHeaderValue("Content-Id", p.headers);
    if (id && !SetPartText(&node->ContentId, id)) return false;
    struct {
        const char* header;
        char** field;
    } urls[] = {{"Content-Location", &node->ContentLocation}, {"Content-Base", &node->ContentBase}};
    for (auto& u : urls) {
        const char* value = GetHeaderValue(u.header, p.headers);
        if (!value) continue;
        OwnedText decoded(PercentDecode(value));
        if (!decoded.get()) return false;
        std::string s = decoded.str();
        Unquote(&s);
        if (!SetPartText(u.field, s.c_str())) return false;
    }
    OwnedText fileName;
    GetPartFileName(p.headers, fileName.out());
    if (fileName.get() && !SetPartText(&node->FileName, fileName.get())) return false;
    OwnedText charset;
    GetHeaderParam(p.headers, "Content-Type", "charset", charset.out());
    if (charset.get()) {
        std::string s = charset.str();
        Unquote(&s);
        if (!SetPartText(&node->Charset, s.c_str())) return false;
    }
    return true;
}

// --- Display names ---

std::string ShortFolderDropped(const std::string& name) {
    size_t slash = name.rfind('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

int RecordDataAttachment(ParseContext& c, PartInfo& p, TempFile& temp) {
    std::string target = AttachmentPath(c, c.attachmentCount);
    if (target.empty()) {
        // No name code is left for a further attachment: the part is dropped.
        LogText(CZ("Chyba při založení souboru '%s'.\n"), (c.base + ".???").c_str());
        return kBodyEnd;
    }
    long size = temp.written();
    if (!temp.inPlace()) {
        DebugTrace(kTraceSteps, "    *renaming TempName='%s' to '%s'\n", temp.path().c_str(), target.c_str());
        if (plat::Rename(temp.path().c_str(), target.c_str()) != 0) {
            LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), target.c_str());
            return kBodyWriteFailed;
        }
    }
    temp.Disown();
    const char* fileName = p.node->FileName;
    OwnedText shortName(MakeShortName(fileName ? fileName : ""));
    OwnedText longName(MakeLongName(fileName ? fileName : ""));
    TracePart(p, "Bodypart Filename (Short)='%s'", shortName.get() ? shortName.get() : "");
    TracePart(p, "Bodypart Filename (Long)='%s'", longName.get() ? longName.get() : "");
    std::string s = shortName.str();
    std::string l = longName.str();
    if (s.empty()) {
        char unnamed[32];
        UnnamedPartName(unnamed, c.attachmentCount + 1, p.type.c_str(), p.subtype.c_str());
        s = unnamed;
    }
    if (l.empty()) l = s;
    if (p.prefix.size() + s.size() > 79) {
        s = ShortFolderDropped(s);
        for (char& ch : l)
            if (ch == '\\') ch = '-';
    }
    s = p.prefix + s;
    l = p.prefix + l;
    int32_t index = -1;
    if (RecordWithNames(c, s, l, static_cast<uint32_t>(size), NowPacked(), &index) != 0) {
        plat::Remove(target.c_str());
        return kBodyWriteFailed;
    }
    p.node->Kind = kPartAttachment;
    p.node->AttachmentIndex = index;
    return kBodyEnd;
}

// --- Data parts ---

// Where one data part's bytes go: the letter (through the charset
// conversion its label asks for) or a temporary file that becomes an
// attachment; a decoded Unicode letter goes through a writer that hands
// its bytes to the conversion (a character may span decoded lines).
struct DataTarget {
    bool isLetter = false;
    bool tnef = false;
    std::unique_ptr<TempFile> temp;
    std::unique_ptr<BufferedFile> converting;
    TextSink sink;
    int outFile = -1;
    BufferedFile* outWriter = nullptr;
    int decodeMode = kConvertNone;
};

// The part as the letter: its node, and the sink's conversion from its
// charset label.
void TakeAsLetter(ParseContext& c, PartInfo& p, LetterTarget letter, DataTarget& t) {
    c.letterTaken = true;
    p.node->Kind = kPartLetter;
    p.node->AttachmentIndex = -1;
    t.sink.file = letter.file;
    t.sink.writer = letter.writer;
    const char* charset = p.node->Charset;
    int mode = charset ? CharsetToConversionMode(charset) : kConvertNone;
    // Without a charset, UTF-8 where the bytes are UTF-8 and every other
    // byte as it is; the letter still says its charset is unknown.
    int kind = !charset ? kUnicodeUnlabelled : mode == kConvertNone ? CharsetToUnicodeKind(charset) : kUnicodeNone;
    if (!charset || (mode == kConvertNone && kind == kUnicodeNone)) c.letterCharsetUnknown = true;
    t.sink.mode = mode;
    t.sink.unicode.kind = kind;
}

// A temporary file that failed to be created: no room is no reason to drop
// a part (the copy fails instead), anything else loses that part only.
int TempFailed(ParseContext& c, const PartInfo& p, const TempFile& temp) {
    ReportTempFailure(temp.path(), temp.error());
    if (plat::IsStorageFault(temp.error())) return kBodyWriteFailed;
    return SkipToBoundary(c, nullptr, p.boundary, nullptr);
}

// Sets up t's letter or attachment file for the part: true when it is
// ready, else false with the part's result in *result (it was dropped or
// skipped, or the copy fails).  An attachment that a decoder writes
// (decoderEncoding: base64, quoted-printable, x-uuencode) is written in
// place, under the name of the next attachment: nothing else is recorded
// while such a part is decoded, and a copy cut short takes its files with
// it.  Text copied as it is may hold uuencoded files that become
// attachments of their own first, and a TNEF file is taken apart rather
// than kept: those go through a temporary file.
bool OpenDataTarget(ParseContext& c, PartInfo& p, LetterTarget letter, bool decoderEncoding, DataTarget& t,
                    int* result) {
    t.isLetter = !c.letterTaken && p.type == "TEXT" && p.subtype == "PLAIN";
    t.tnef = p.type == "APPLICATION" && p.subtype == "MS-TNEF";
    if (t.isLetter) {
        TakeAsLetter(c, p, letter, t);
    } else {
        std::string target = t.tnef ? std::string() : AttachmentPath(c, c.attachmentCount);
        if (!t.tnef && target.empty()) {
            // No name code is left for a further attachment: the part is dropped.
            TracePart(p, "no attachment file name left, part dropped%s", "");
            *result = SkipToBoundary(c, nullptr, p.boundary, nullptr);
            return false;
        }
        if (decoderEncoding && !t.tnef) t.temp = std::make_unique<TempFile>(c, target);
        else t.temp = std::make_unique<TempFile>(c, t.tnef ? kModePlain : c.cipher.mode);
        if (!t.temp->ok()) {
            *result = TempFailed(c, p, *t.temp);
            return false;
        }
        t.sink.file = t.temp->handle();
        t.sink.writer = t.temp->writer();
    }
    t.outFile = t.sink.file;
    t.outWriter = t.sink.writer;
    t.decodeMode = t.sink.mode;
    return true;
}

// A Unicode letter under a decoder's encoding is decoded through a writer
// that hands its bytes to the conversion.
void OpenConversion(bool decoderEncoding, DataTarget& t) {
    if (!decoderEncoding || t.sink.unicode.kind == kUnicodeNone) return;
    t.converting = std::make_unique<BufferedFile>();
    WriterInitPassing(t.converting.get(), PassToSink, &t.sink);
    t.outFile = -1;
    t.outWriter = t.converting.get();
    t.decodeMode = kConvertNone;
}

// The first uuencoded block of an x-uuencode part (lines before its "begin"
// are passed over), up to the enclosing boundary.
int UudecodedData(ParseContext& c, const PartInfo& p, DataTarget& t) {
    char line[kLineMax + 1];
    int result = kBodyEnd;
    while (ReaderReadLine(c.dFile, line, c.dReader, kLineMax)) {
        int kind = PaddedBoundaryKind(line, p.boundary);
        if (kind != kNotBoundary) {
            result = kind;
            break;
        }
        OwnedText name(UuBeginLine(line));
        if (!name.get()) continue;
        int r = UudecodePart(c.dFile, c.dReader, t.outFile, t.outWriter, p.boundary, t.decodeMode);
        if (r == kDecodeWriteFailed) result = kBodyWriteFailed;
        else if (r == kDecodeEnd) result = BoundaryJustRead(c, p.boundary);
        break;
    }
    if (result >= 0 && !WriterFlush(t.outFile, t.outWriter)) result = kBodyWriteFailed;
    return result;
}

// Decodes the part's data by its transfer encoding into the target: the
// part's result; *empty tells of a body part without headers whose first
// line was the boundary (nothing was written).
int DecodeData(ParseContext& c, const PartInfo& p, const std::string& encoding, DataTarget& t, bool* empty) {
    *empty = false;
    if (encoding == "BASE64") {
        int result = Base64DecodePart(c.dFile, c.dReader, t.outFile, t.outWriter, p.boundary, t.decodeMode);
        if (result == kDecodeIncomplete) result = BoundaryJustRead(c, p.boundary);
        if (result == kDecodeBadInput && !WriterFlush(t.outFile, t.outWriter)) result = kBodyWriteFailed;
        return result;
    }
    if (encoding == "QUOTED-PRINTABLE")
        return QpDecodePart(c.dFile, c.dReader, t.outFile, t.outWriter, p.boundary, t.decodeMode);
    if (encoding == "X-UUENCODE") return UudecodedData(c, p, t);
    bool firstWasBoundary = false;
    int result = CopyTextLines(c, t.sink, p.boundary, true, &firstWasBoundary);
    if (firstWasBoundary && !p.hadHeaders) {
        DebugTrace(kTraceSteps, "    *!Empty BP");
        *empty = true;
    }
    return result;
}

// The decoded data where it belongs: a converted Unicode text finished,
// an attachment's file recorded (a TNEF file taken apart).
int StoreData(ParseContext& c, PartInfo& p, DataTarget& t, int result) {
    if (t.converting && !Stops(result)) {
        if (!WriterFlush(t.outFile, t.converting.get())) {
            result = kBodyWriteFailed;
        } else {
            int r = FinishConversion(t.sink);
            if (r != kBodyEnd) result = r;
        }
    }
    if (t.isLetter || Stops(result)) return result;
    if (!t.temp->Finish()) return kBodyWriteFailed;
    if (t.tnef) {
        int r = ExtractTnefPart(c, t.temp->path().c_str(), p.enclosingHeaders, p.prefix.c_str(), p.node);
        if (r == kTnefWriteFailed) return kBodyWriteFailed;
        return r == kTnefReadFailed ? kBodyReadFailed : result;
    }
    int r = RecordDataAttachment(c, p, *t.temp);
    return r == kBodyWriteFailed ? r : result;
}

// A part that holds data: the letter, or an attachment.
int DataPart(ParseContext& c, PartInfo& p, LetterTarget letter) {
    DebugTrace(kTraceSteps, "    *processing datapart...\n");
    DataTarget t;
    int result = kBodyEnd;
    std::string encoding = Upper(GetTransferEncoding(p.headers));
    bool decoderEncoding = encoding == "BASE64" || encoding == "QUOTED-PRINTABLE" || encoding == "X-UUENCODE";
    if (!OpenDataTarget(c, p, letter, decoderEncoding, t, &result)) return result;
    TracePart(p, "Encoding:%s", encoding.c_str());
    OpenConversion(decoderEncoding, t);
    bool empty = false;
    result = DecodeData(c, p, encoding, t, &empty);
    // Nothing was written; the temporary file goes with its owner.
    if (empty) return result;
    // The part's data ended where a read failed: it is not the whole part.
    if (ReadFailed(c)) result = kBodyReadFailed;
    return StoreData(c, p, t, result);
}

// --- Encapsulated messages ---

std::string InnerPrefix(ParseContext& c, const std::string& prefix, int messageNumber) {
    char piece[32];
    if (prefix.size() < 56) {
        std::snprintf(piece, sizeof piece, "ZASILKA.%d\\", messageNumber);
        return prefix + piece;
    }
    // Drop the last component ("...\X\" keeps "...\").
    size_t end = prefix.size() - 1;
    size_t slash = end > 0 ? prefix.rfind('\\', end - 1) : std::string::npos;
    std::string kept = slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
    std::snprintf(piece, sizeof piece, "MSG%d\\", c.partCounter);
    return kept + piece;
}

// The inner header as it was written, with the empty line ending it.
bool CopyHeadLines(ParseContext& c, TempFile& temp, const char* boundary) {
    char line[kLineMax + 1];
    bool ended = true;
    bool atStart = true;
    long before = ReaderTell(c.dFile, c.dReader);
    while (ReaderReadLinePiece(c.dFile, line, c.dReader, kLineMax, &ended)) {
        bool emptyLine = atStart && ended && !line[0];
        if (atStart && ended && PaddedBoundaryKind(line, boundary) != kNotBoundary) {
            ReaderSeek(c.dFile, c.dReader, before);
            break;
        }
        atStart = ended;
        before = ReaderTell(c.dFile, c.dReader);
        if (!WriterPutBytes(temp.handle(), line, static_cast<long>(std::strlen(line)), temp.writer()) ||
            (ended && !WriterPutBytes(temp.handle(), "\r\n", 2, temp.writer())))
            return false;
        if (emptyLine) break;
    }
    return true;
}

int EncapsulatedMessage(ParseContext& c, PartInfo& p, LevelCounters& counters) {
    p.node->Kind = kPartContainer;
    MimePartNode* child = NewPartNode();
    if (!child) return kBodyWriteFailed;
    AppendChildPart(p.node, child);

    long start = ReaderTell(c.dFile, c.dReader);
    PtrList* rawInner = nullptr;
    int status = 0;
    ParseHeaderUntilBoundary(c.dFile, c.dReader, &rawInner, &status, p.boundary);
    PtrListPtr inner(rawInner);
    OwnedText version;
    GetMimeVersion(version.out(), inner.get());
    if (version.get()) TracePart(p, "Mime-Version:%s", version.get());

    // Held on the heap: this frame is one of the walk's recursion.
    auto held = std::make_unique<TempFile>(c, c.cipher.mode);
    TempFile& temp = *held;
    if (!temp.ok()) {
        ReportTempFailure(temp.path(), temp.error());
        if (plat::IsStorageFault(temp.error())) return kBodyWriteFailed;
        return SkipToBoundary(c, nullptr, p.boundary, nullptr);
    }
    ReaderSeek(c.dFile, c.dReader, start);
    if (!CopyHeadLines(c, temp, p.boundary)) return kBodyWriteFailed;
    ++counters.messages;
    std::string innerPrefix = InnerPrefix(c, p.prefix, counters.messages);

    int result;
    if (!version.get()) {
        TextSink sink;
        sink.file = temp.handle();
        sink.writer = temp.writer();
        result = CopyTextLines(c, sink, p.boundary, true, nullptr);
        if (Stops(result)) return result;
        if (!SetPartText(&child->Type, "text") || !SetPartText(&child->Subtype, "plain")) return kBodyWriteFailed;
        child->Depth = p.depth + 1;
        for (int i = 0; i < PtrListCount(inner.get()); ++i) {
            const HeaderLine* h = HeaderAt(inner.get(), i);
            if (h && !AddPartHeader(child, h->name, h->value ? h->value : "")) return kBodyWriteFailed;
        }
        child->Kind = kPartAttachment;
        child->AttachmentIndex = c.attachmentCount;
    } else {
        // The inner message starts its own defaults.
        std::string savedType = c.defaultType, savedSubtype = c.defaultSubtype;
        c.defaultType = "TEXT";
        c.defaultSubtype = "PLAIN";
        LevelCounters innerCounters;
        result = Walk(c, inner.get(), p.headers, p.boundary, p.depth + 1, 0, innerPrefix, child, temp.target(),
                      innerCounters);
        c.defaultType = savedType;
        c.defaultSubtype = savedSubtype;
        if (Stops(result)) return result;
    }
    if (ReadFailed(c)) return kBodyReadFailed;
    if (!temp.Finish()) return kBodyWriteFailed;
    std::string target = AttachmentPath(c, c.attachmentCount);
    if (target.empty()) return result;
    if (plat::Rename(temp.path().c_str(), target.c_str()) != 0) {
        LogText(CZ("Chyba při zápisu do souboru '%s'.\n"), target.c_str());
        return kBodyWriteFailed;
    }
    temp.Disown();
    std::string name = innerPrefix + "DOPIS.TXT";
    if (RecordWithNames(c, name, name, static_cast<uint32_t>(temp.written()), NowPacked(), nullptr) != 0) {
        plat::Remove(target.c_str());
        return kBodyWriteFailed;
    }
    return result;
}

// --- Multiparts ---

// The preamble of a multipart, never stored: the code of the first own
// boundary line, or 0 at the end of the file.  It also ends at a boundary of
// the enclosing multipart (*outer gets its code): a multipart whose own
// boundary never comes must not swallow its siblings.
int SkipPreamble(ParseContext& c, const PartInfo& p, const char* boundary, int* outer) {
    char line[kLineMax + 1];
    bool ended = true;
    bool atStart = true;
    while (ReaderReadLinePiece(c.dFile, line, c.dReader, kLineMax, &ended)) {
        bool first = atStart;
        atStart = ended;
        if (!first || !ended) continue;
        int mine = PaddedBoundaryKind(line, boundary);
        if (mine != kNotBoundary) return mine;
        *outer = PaddedBoundaryKind(line, p.boundary);
        if (*outer != kNotBoundary) return kBodyEnd;
        TracePart(p, "HIDDEN PREV:=%s", line);
    }
    return kBodyEnd;
}

// A multipart whose boundary never opens a part (no line carries it, the
// lines carry another one, or only its closing line comes) has nothing to
// take apart: the whole body is its text, as mail readers show it, so it is
// read as a text/plain part (the letter, when that is not taken yet).  It
// runs to the enclosing boundary or the end of the file, or to this
// multipart's own closing line, after which the epilogue is skipped as
// usual.  first: what SkipPreamble found.
int BodyWithoutParts(ParseContext& c, PartInfo& p, LetterTarget letter, const std::string& boundary, long bodyStart,
                     int first) {
    TracePart(p, "Multipart boundary not found, body kept as text%s", "");
    ReaderSeek(c.dFile, c.dReader, bodyStart);
    PartInfo text = p;
    text.type = "TEXT";
    text.subtype = "PLAIN";
    if (!SetPartText(&p.node->Type, "TEXT") || !SetPartText(&p.node->Subtype, "PLAIN")) return kBodyWriteFailed;
    if (first != kClosingBoundary) return DataPart(c, text, letter);
    text.boundary = boundary.c_str();
    int result = DataPart(c, text, letter);
    if (result != kClosingBoundary) return result;
    if (!HasBoundary(p.boundary)) return kBodyEnd;
    int kind = SkipToBoundary(c, nullptr, p.boundary, nullptr);
    if (kind == kBodyEnd) TracePart(p, "End of File.%s", "");
    return kind;
}

int Multipart(ParseContext& c, PartInfo& p, LetterTarget letter, LevelCounters& parent) {
    OwnedText myBoundary;
    GetBoundary(p.headers, myBoundary.out());
    std::string b = myBoundary.str();
    if (b.empty()) {
        // Without a boundary nothing can be taken apart: the body is kept
        // as one attachment rather than read away as a preamble.
        TracePart(p, "Multipart without boundary, kept whole%s", "");
        return DataPart(c, p, letter);
    }
    std::string defaultType = p.subtype == "DIGEST" ? "MESSAGE" : "TEXT";
    std::string defaultSubtype = p.subtype == "DIGEST" ? "RFC822" : "PLAIN";
    c.defaultType = defaultType;
    c.defaultSubtype = defaultSubtype;
    TracePart(p, "Multipart - boundary =%s", b.c_str());

    long bodyStart = ReaderTell(c.dFile, c.dReader);
    int outer = kNotBoundary;
    int start = SkipPreamble(c, p, b.c_str(), &outer);
    if (outer != kNotBoundary || start != kBoundary) return BodyWithoutParts(c, p, letter, b, bodyStart, start);

    std::string childPrefix = p.prefix;
    if (p.depth > 0) {
        ++parent.containers;
        childPrefix += "CAST." + std::to_string(parent.containers) + "\\";
    }
    p.node->Kind = kPartContainer;
    int result = start == kClosingBoundary ? kClosingBoundary : kBoundary;
    LevelCounters mine;
    MimePartNode* previous = nullptr;
    for (int i = 0; result == kBoundary; ++i) {
        MimePartNode* child = NewPartNode();
        if (!child) return kBodyWriteFailed;
        child->Parent = p.node;
        if (previous) previous->NextSibling = child;
        else p.node->FirstChild = child;
        previous = child;
        // Each child starts from this multipart's defaults, whatever a
        // nested multipart set.
        c.defaultType = defaultType;
        c.defaultSubtype = defaultSubtype;
        result = Walk(c, nullptr, p.headers, b.c_str(), p.depth + 1, i, childPrefix, child, letter, mine);
    }
    if (result != kClosingBoundary) return result;
    if (HasBoundary(p.boundary)) {
        int kind = SkipToBoundary(c, nullptr, p.boundary, nullptr);
        if (kind == kBodyEnd) TracePart(p, "End of File.%s", "");
        return kind;
    }
    return kBodyEnd;
}

int Walk(ParseContext& c, const PtrList* headers, const PtrList* enclosingHeaders, const char* boundary, int depth,
         int number, const std::string& prefix, MimePartNode* node, LetterTarget letter, LevelCounters& parent) {
    ++c.partCounter;
    PtrListPtr own;
    if (!headers) {
        PtrList* read = nullptr;
        int status = 0;
        ParseHeaderUntilBoundary(c.dFile, c.dReader, &read, &status, boundary);
        own.reset(read);
        headers = read;
    }
    PartInfo p;
    p.headers = headers;
    p.enclosingHeaders = enclosingHeaders;
    p.boundary = boundary;
    p.hadHeaders = PtrListCount(headers) > 0;
    p.depth = depth;
    p.number = number;
    p.prefix = prefix;
    p.node = node;

    OwnedText major, minor;
    GetContentTypeMajor(major.out(), headers);
    GetContentTypeMinor(minor.out(), headers);
    std::string givenType = Upper(major.get()), givenSubtype = Upper(minor.get());
    // Cut at blanks and ";" left over by a sloppy header.
    for (std::string* s : {&givenType, &givenSubtype}) {
        size_t cut = s->find_first_of("; \t");
        if (cut != std::string::npos) s->resize(cut);
    }
    // A type without its subtype ("Content-Type: text") is not one: the
    // part has the default type, as if it had none (RFC 2045 5.2).
    if (givenType.empty() || givenSubtype.empty()) {
        p.type = c.defaultType;
        p.subtype = c.defaultSubtype;
    } else {
        p.type = givenType;
        p.subtype = givenSubtype;
        if (!givenSubtype.empty()) {
            std::string f = "    *%s:%d/%d:Content Type=%s (%s), Content SubType=%s";
            DebugTrace(kTraceSteps, f.c_str(), prefix.c_str(), depth, number, p.type.c_str(), major.get(), minor.get());
        }
    }
    if (!node || !FillNode(c, p)) return kBodyWriteFailed;

    int result;
    bool container = p.type == "MULTIPART" || (p.type == "MESSAGE" && p.subtype != "EXTERNAL-BODY" && p.subtype != "PARTIAL");
    if (container && depth >= kMaxBodyDepth) {
        // Too deep to take apart: the part's lines are kept as they are.
        TracePart(p, "nesting too deep, part kept whole%s", "");
        result = DataPart(c, p, letter);
    } else if (p.type == "MULTIPART") {
        result = Multipart(c, p, letter, parent);
    } else if (p.type == "MESSAGE" && (p.subtype == "EXTERNAL-BODY" || p.subtype == "PARTIAL")) {
        result = kBodyEnd;
    } else if (p.type == "MESSAGE") {
        result = EncapsulatedMessage(c, p, parent);
    } else {
        result = DataPart(c, p, letter);
    }
    return FinishPart(c, p, result);
}

}  // namespace

int ParseBodyPart(ParseContext& context, const PtrList* headers, const PtrList* enclosingHeaders, const char* boundary,
                  int depth, int partNumber, const char* prefix, MimePartNode* node) {
    try {
        LevelCounters counters;
        return Walk(context, headers, enclosingHeaders, boundary, depth, partNumber, prefix ? prefix : "", node,
                    context.Letter(), counters);
    } catch (...) {
        // Memory ran out inside the standard library: nothing more is stored.
        return kBodyWriteFailed;
    }
}

int ParseMessageBody(ParseContext& context, const PtrList* headers) {
    if (!context.tree) return kBodyWriteFailed;
    return ParseBodyPart(context, headers, nullptr, nullptr, 0, 0, "", context.tree.get());
}

int CopyPlainBody(ParseContext& context) {
    try {
        TextSink sink;
        sink.file = context.letterFile.get();
        sink.writer = &context.letterWriter;
        int r = CopyTextLines(context, sink, nullptr, true, nullptr);
        // A read that failed ended the copy early: the letter is not whole.
        if (Stops(r) || ReadFailed(context)) return kBodyWriteFailed;
        return kBodyEnd;
    } catch (...) {
        return kBodyWriteFailed;
    }
}

std::string AttachmentPath(const ParseContext& context, int32_t number) {
    char code[4];
    if (!NameCode3(code, number, context.base52)) return std::string();
    return context.base + "." + code;
}

int RecordAttachment(ParseContext& context, const char* shortName, const char* longName, uint32_t size,
                     uint32_t packedDate, int32_t* index) {
    if (!context.souFile.ok()) {
        int flags = plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary;
        context.souFile = StoreFile(context.cipher, (context.base + ".sou").c_str(), flags);
        if (!context.souFile.ok()) {
            LogText(CZ("Chyba při založení souboru '%s'.\n"), (context.base + ".sou").c_str());
            return -1;
        }
        context.so3File = StoreFile(context.cipher, (context.base + ".so3").c_str(), flags);
        if (!context.so3File.ok()) {
            LogText(CZ("Chyba při založení souboru '%s'.\n"), (context.base + ".so3").c_str());
            return -1;
        }
    }
    int32_t number = context.attachmentCount;
    ++context.attachmentCount;
    char* finalShort = nullptr;
    char* finalLong = nullptr;
    if (!RegisterPartNameIndexed(context.names.get(), context.nameIndex.get(), shortName ? shortName : "", longName,
                                 &finalShort, &finalLong))
        return -1;
    OwnedText s(finalShort), l(finalLong);
    SouRecord record{};
    SetPascalField(record.bytes, sou::DisplayName, s.get());
    record.bytes[sou::Zero.offset] = 0;
    PutU32(record.bytes, sou::RecordedTime, packedDate);
    PutU32(record.bytes, sou::Size, size);
    if (WriteSouRecord(context.souFile.get(), record) != 0) return -1;
    if (WriteTextAsPascal(context.so3File.get(), l.get()) != 0) return -1;
    if (index) *index = number;
    return 0;
}

int CloseAttachmentLists(ParseContext& context) {
    int a = context.souFile.Close();
    int b = context.so3File.Close();
    return a == 0 && b == 0 ? 0 : -1;
}

}  // namespace rz
