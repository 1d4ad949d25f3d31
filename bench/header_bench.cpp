// header_bench.cpp - parsing message heads (RFC 822) with the header reader
// against Python's email package (BytesHeaderParser with the compat32
// policy, Debian's /usr/bin/python3), both from memory on the same heads.
//
// The corpus is made from a fixed seed: heads of about 1 to 4 KB as a
// gateway receives them - a Received chain, DKIM signatures and
// Authentication-Results folded over several lines, encoded words in
// From, To and Subject (ISO-8859-2 and UTF-8, Q and B), long References,
// the odd raw 8-bit Organization, CR LF line ends with every seventh head
// in LF - about 4 MiB in all.  One pass parses every head into its header
// list and releases the list.
//
// The check comes first: rivezode must find every head ended by its empty
// line with exactly the fields the generator wrote, and Python must find
// the same number of fields in every head with the same names and values
// (a CRC-32 per head over name ":" value, folding line ends removed).  The
// peer runs as a Python process that times its own passes and reports the
// best one; its row is entered with manual time.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_inputs.h"
#include "common/ptr_list.h"
#include "mime/buffered_file.h"
#include "mime/header_reader.h"
#include "ratio_table.h"
#include "temp_folder.h"

namespace {

// The benchmark names registered at the end spell this prefix out again, so a new name must be
// changed in all three places.
const char kKernel[] = "header_parse";
const char kPython[] = "/usr/bin/python3";
constexpr size_t kCorpusSize = 4 * rzbench::kMiB;

// --- The corpus ---------------------------------------------------------

struct Head {
    // A position in Corpus::bytes rather than a pointer, so it stays valid when the string grows
    // and can be written to the index file for Python.
    size_t offset = 0;
    size_t length = 0;  // with the empty line that ends it
    // The expected count for the check in Prepare. A folded field counts once, however many lines
    // it takes.
    int fields = 0;     // as the generator wrote them
};

// The heads lie in bytes back to back in the order of the vector, each with its own closing empty
// line.
struct Corpus {
    std::string bytes;
    std::vector<Head> heads;
};

// Uses the same step as Next in bench_inputs.cpp but keeps the state in an object. Each helper
// advances that state, so adding or removing a single draw anywhere changes what is generated
// after it.
class Generator {
public:
    explicit Generator(uint32_t seed) : state_(seed) {}

    uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    // The result lies in 0 to n - 1, and n must not be 0 because it is the divisor.
    uint32_t Below(uint32_t n) { return Next() % n; }
    // Below(100) gives 0 to 99, so 0 percent never holds and 100 always does.
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    // The length is deduced from the array, so a list can gain entries without a count to keep in
    // step. A plain pointer does not compile here.
    template <size_t N>
    const char* Pick(const char* const (&list)[N]) { return list[Below(N)]; }

    std::string Hex(int digits) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string s;
        for (int i = 0; i < digits; ++i) s += kHex[Below(16)];
        return s;
    }
    // Draws characters directly instead of encoding bytes, so there is no padding. Callers append
    // the "=" signs that make the length a multiple of four.
    std::string Base64Text(int chars) {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string s;
        for (int i = 0; i < chars; ++i) s += kAlphabet[Below(64)];
        return s;
    }
    std::string Number(uint32_t below) { return std::to_string(Below(below)); }

private:
    uint32_t state_;
};

const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kUsers[] = {"jan.novak", "petra.svobodova", "info", "objednavky", "m.dvorak",
                              "ucetni", "support", "jiri.cerny", "noreply", "hana.prochazkova",
                              "obchod", "pavel.kucera", "sekretariat", "newsletter", "admin"};
const char* const kDomains[] = {"firma.cz", "posta.example.cz", "seznam.example", "mail.example.com",
                                "brno-stavby.cz", "praha.example.org", "lists.example.net",
                                "dodavatel.example.sk", "urad.example.cz", "example.de"};
const char* const kHosts[] = {"mx1", "mx2", "smtp", "relay", "mail", "out", "gw", "mta-07", "edge3"};
const char* const kAscii[] = {"Invoice", "No.", "2026/1187", "meeting", "agenda", "report",
                              "order", "delivery", "Re:", "price", "list", "December", "update"};
// ISO-8859-2 words: "příliš", "žluťoučký", "kůň", "zpráva", "pošta",
// "schůzka", "děkuji", "faktura", "objednávka", "Dvořák".
const char* const kCzech[] = {"p\xF8\xEDli\xB9", "\xBElu\xBBou\xE8k\xFD", "k\xF9\xF2", "zpr\xE1va",
                              "po\xB9ta", "sch\xF9zka", "d\xECkuji", "faktura", "objedn\xE1vka",
                              "Dvo\xF8\xE1k", "na", "prosinec", "za", "rok"};
const char* const kMailers[] = {"Microsoft Outlook 16.0", "Mozilla Thunderbird 115.6.0",
                                "Roundcube Webmail/1.6.5", "PHPMailer 6.9.1 (https://github.com/PHPMailer)",
                                "Apple Mail (2.3774.300.61.1.2)", "Pegasus Mail for Windows (4.73)"};

// Fold markers in values: '\n' is replaced by the head's line end; the
// character after it is always a blank, so the line continues the field.
class HeadWriter {
public:
    explicit HeadWriter(const char* eol) : eol_(eol) {}
    // Writes name, colon, blank, value and line end, and counts one field. With a CR LF head the
    // value "a;\n\tb" comes out as "a;", CR LF, a tab and "b", so a value must not bring its own
    // CR.
    void Field(const std::string& name, const std::string& value) {
        text_ += name;
        text_ += ": ";
        for (char c : value) {
            if (c == '\n') text_ += eol_;
            else text_ += c;
        }
        text_ += eol_;
        ++fields_;
    }
    std::string& Text() { return text_; }
    int Fields() const { return fields_; }

private:
    // Borrowed, not copied: the text passed in has to outlive the writer. AddHead passes string
    // literals.
    const char* eol_;
    std::string text_;
    int fields_ = 0;
};

std::string Address(Generator& g) { return std::string(g.Pick(kUsers)) + "@" + g.Pick(kDomains); }

// Days stop at 28 so that the date exists in every month. The weekday is drawn on its own and need
// not fit the date.
std::string Date(Generator& g) {
    char text[64];
    std::snprintf(text, sizeof text, "%s, %u %s 2026 %02u:%02u:%02u %s", g.Pick(kDays), 1 + g.Below(28),
                  g.Pick(kMonths), g.Below(24), g.Below(60), g.Below(60), g.Chance(70) ? "+0100" : "+0000");
    return text;
}

// A time stamp of the first half of 2026 in calendar seconds.
std::string Seconds(Generator& g) { return std::to_string(1767225600u + g.Below(16000000)); }

std::string MessageId(Generator& g) { return "<" + g.Hex(16) + "." + g.Hex(8) + "@" + g.Pick(kDomains) + ">"; }

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t keeps bytes above 0x7F from being sign-extended into the upper bits.
        // Missing bytes of the last group stay 0 and their characters become "=": "ab" gives v =
        // 0x616200, indices 24, 22 and 8, and so "YWI=".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        s += kAlphabet[(v >> 18) & 63];
        s += kAlphabet[(v >> 12) & 63];
        s += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        s += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return s;
}

// ISO-8859-2 to UTF-8 for the letters of kCzech.
std::string Utf8(const std::string& latin2) {
    struct Map { unsigned char from; const char* to; };
    static const Map kMap[] = {{0xF8, "\xC5\x99"}, {0xED, "\xC3\xAD"}, {0xB9, "\xC5\xA1"}, {0xBE, "\xC5\xBE"},
                               {0xBB, "\xC5\xA5"}, {0xE8, "\xC4\x8D"}, {0xFD, "\xC3\xBD"}, {0xF9, "\xC5\xAF"},
                               {0xF2, "\xC5\x88"}, {0xE1, "\xC3\xA1"}, {0xEC, "\xC4\x9B"}};
    std::string s;
    for (char c : latin2) {
        const char* to = nullptr;
        for (const Map& m : kMap)
            if (m.from == static_cast<unsigned char>(c)) to = m.to;
        if (to) s += to;
        else s += c;
    }
    return s;
}

// A phrase of Czech words as one or more encoded words (RFC 2047), folded
// between them.
std::string EncodedPhrase(Generator& g, int words) {
    std::string phrase;
    for (int i = 0; i < words; ++i) {
        if (i) phrase += ' ';
        phrase += g.Pick(kCzech);
    }
    // The charset and the encoding are drawn once for the phrase, so all its encoded words agree
    // in both.
    bool utf8 = g.Chance(40), base64 = g.Chance(35);
    std::string charset = utf8 ? "UTF-8" : "ISO-8859-2";
    std::string bytes = utf8 ? Utf8(phrase) : phrase;
    std::string out;
    // 30 is a multiple of 3, so a full base64 piece gives 40 characters without padding. Q pieces
    // are shorter because an escaped byte takes three characters.
    size_t chunk = base64 ? 30 : 24;
    // The piece shrinks while the byte after it is a UTF-8 continuation byte: if a two-byte letter
    // starts at byte 23 of a 24-byte piece, n becomes 23 and the letter moves to the next piece.
    // The ISO-8859-2 letters 0xB9, 0xBB and 0xBE match the same test, which merely makes such a
    // piece one byte shorter.
    for (size_t i = 0, n; i < bytes.size(); i += n) {
        // An encoded word holds whole characters: no UTF-8 sequence is split.
        n = std::min(chunk, bytes.size() - i);
        while (i + n < bytes.size() && (static_cast<unsigned char>(bytes[i + n]) & 0xC0) == 0x80) --n;
        std::string piece = bytes.substr(i, n);
        // White space between adjacent encoded words is dropped on decoding (RFC 2047), so folding
        // here adds no blank to the phrase. The phrase's own blanks travel inside the pieces.
        if (i) out += "\n ";
        out += "=?" + charset + (base64 ? "?B?" : "?Q?");
        if (base64) {
            out += Base64(piece);
        } else {
            for (char c : piece) {
                // Without the unsigned value a negative char would print as eight hex digits. Each
                // escape is three characters and a NUL, which fills hex exactly: the first kCzech
                // word becomes "p=F8=EDli=B9".
                auto u = static_cast<unsigned char>(c);
                // In the Q encoding "_" stands for a blank, which is why a real underscore has to
                // be escaped in the next branch.
                if (c == ' ') out += '_';
                else if (u >= 0x80 || c == '=' || c == '?' || c == '_') {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "=%02X", u);
                    out += hex;
                } else out += c;
            }
        }
        out += "?=";
    }
    return out;
}

std::string Mailbox(Generator& g) {
    std::string address = Address(g);
    // Of ten values, 0 to 2 give a bare address, 3 and 4 a quoted ASCII name, and 5 to 9 a name of
    // one or two Czech words in encoded form.
    uint32_t kind = g.Below(10);
    if (kind < 3) return address;
    if (kind < 5) return "\"" + std::string(g.Pick(kAscii)) + " " + g.Pick(kAscii) + "\" <" + address + ">";
    return EncodedPhrase(g, 1 + static_cast<int>(g.Below(2))) + " <" + address + ">";
}

// Builds a field of two to four lines: the "from" and "by" lines are fixed, and the TLS and "for"
// lines are drawn separately. The date follows the last semicolon, whichever line that ends up on.
std::string Received(Generator& g) {
    std::string from = std::string(g.Pick(kHosts)) + "." + g.Pick(kDomains);
    std::string by = std::string(g.Pick(kHosts)) + "." + g.Pick(kDomains);
    std::string ip = "192.0.2." + g.Number(250);
    std::string s = "from " + from + " (" + from + " [" + ip + "])\n\tby " + by;
    switch (g.Below(3)) {
        case 0: s += " (Postfix) with ESMTPS id " + g.Hex(10); break;
        case 1: s += " with ESMTP id " + g.Hex(8) + "-" + g.Hex(4); break;
        default: s += " (8.15.2/8.15.2) with ESMTP id " + g.Hex(12); break;
    }
    if (g.Chance(50)) s += "\n\t(version=TLS1_3 cipher=TLS_AES_256_GCM_SHA384 bits=256/256)";
    if (g.Chance(60)) s += "\n\tfor <" + Address(g) + ">";
    s += "; " + Date(g);
    if (g.Chance(50)) s += " (CET)";
    return s;
}

void AddDkim(Generator& g, HeadWriter& w, const std::string& domain) {
    // 43 characters and "=" are the length of a SHA-256 hash in base64: 44 characters, 32 bytes.
    std::string s = "v=1; a=rsa-sha256; c=relaxed/relaxed; d=" + domain + ";\n\ts=sel" + g.Number(9) +
                    "; t=" + Seconds(g) + "; x=" + Seconds(g) +
                    ";\n\th=From:To:Subject:Date:Message-ID:MIME-Version:Content-Type;\n\tbh=" + g.Base64Text(43) +
                    "=;\n\tb=";
    // 342 characters and "==" make 344, the base64 length of a 256-byte signature. Cut into pieces
    // of 70 they fill five lines, the last with 64 characters.
    std::string b = g.Base64Text(342) + "==";
    for (size_t i = 0; i < b.size(); i += 70) {
        if (i) s += "\n\t ";
        s += b.substr(i, 70);
    }
    w.Field("DKIM-Signature", s);
}

void AddAuthResults(Generator& g, HeadWriter& w, const std::string& domain) {
    w.Field("Authentication-Results",
            std::string(g.Pick(kHosts)) + ".firma.cz;\n\tdkim=pass (2048-bit key; unprotected) header.d=" + domain +
                " header.i=@" + domain + " header.b=\"" + g.Base64Text(8) + "\";\n\tspf=pass (" + g.Pick(kHosts) +
                ".firma.cz: domain of " + Address(g) + " designates 192.0.2." + g.Number(250) +
                " as permitted sender) smtp.mailfrom=" + domain + ";\n\tdmarc=pass (p=none dis=none) header.from=" +
                domain);
}

// One head of about target bytes.
void AddHead(Generator& g, Corpus* corpus, size_t target, bool lf) {
    const char* eol = lf ? "\n" : "\r\n";
    HeadWriter rest(eol);
    std::string sender = Address(g);
    // Address always puts an "@" between user and domain, so find succeeds and the signature, list
    // and trace fields can share the sender's domain.
    std::string domain = sender.substr(sender.find('@') + 1);

    if (g.Chance(45)) AddDkim(g, rest, domain);
    if (g.Chance(50)) AddAuthResults(g, rest, domain);
    if (g.Chance(30)) {
        rest.Field("X-Spam-Status", "No, score=-" + g.Number(5) + "." + g.Number(10) +
                                        " required=5.0 tests=BAYES_00,DKIM_SIGNED,\n\tDKIM_VALID,DKIM_VALID_AU,"
                                        "SPF_HELO_NONE,SPF_PASS autolearn=ham\n\tautolearn_force=no version=3.4.6");
        rest.Field("X-Spam-Level", std::string(1 + g.Below(4), '*'));
    }
    rest.Field("Message-ID", MessageId(g));
    rest.Field("Date", Date(g));
    rest.Field("From", Mailbox(g));
    {
        std::string to;
        // The bound is drawn before the count: one head in five may have up to 12 recipients, the
        // others up to 3. At least one is written in both cases.
        int count = 1 + static_cast<int>(g.Below(g.Chance(20) ? 12 : 3));
        for (int i = 0; i < count; ++i) {
            if (i) to += ",\n\t";
            to += Mailbox(g);
        }
        rest.Field("To", to);
    }
    if (g.Chance(35)) rest.Field("Cc", Mailbox(g) + ",\n " + Mailbox(g));
    {
        std::string subject = g.Chance(30) ? "Re: " : "";
        if (g.Chance(70)) {
            subject += EncodedPhrase(g, 2 + static_cast<int>(g.Below(8)));
        } else {
            int words = 3 + static_cast<int>(g.Below(6));
            for (int i = 0; i < words; ++i) subject += std::string(i ? " " : "") + g.Pick(kAscii);
        }
        rest.Field("Subject", subject);
    }
    if (g.Chance(40)) {
        // One id is written before the loop, so References holds 1 to 12 ids, each further one on
        // a line of its own.
        std::string references = MessageId(g);
        int count = static_cast<int>(g.Below(12));
        for (int i = 0; i < count; ++i) references += "\n " + MessageId(g);
        rest.Field("In-Reply-To", MessageId(g));
        rest.Field("References", references);
    }
    if (g.Chance(25)) {
        rest.Field("Thread-Topic", g.Pick(kAscii));
        rest.Field("Thread-Index", g.Base64Text(32) + "==");
        rest.Field("X-MS-Has-Attach", g.Chance(50) ? "yes" : "no");
    }
    if (g.Chance(20)) {
        rest.Field("List-Id", "\"Novinky\" <novinky." + domain + ">");
        rest.Field("List-Unsubscribe", "<mailto:unsubscribe@" + domain + "?subject=unsubscribe>,\n <https://" +
                                           domain + "/odhlasit?id=" + g.Hex(24) + ">");
        rest.Field("Precedence", "bulk");
    }
    // These words go in as raw ISO-8859-2 bytes without encoded words, so the parsers also meet
    // bytes above 0x7F in a value.
    if (g.Chance(10)) rest.Field("Organization", std::string(g.Pick(kCzech)) + " " + g.Pick(kCzech) + " s.r.o.");
    rest.Field("MIME-Version", "1.0");
    if (g.Chance(55)) {
        rest.Field("Content-Type", "multipart/mixed;\n\tboundary=\"----=_NextPart_000_" + g.Hex(4) + "_" + g.Hex(8) +
                                       "." + g.Hex(8) + "\"");
    } else {
        rest.Field("Content-Type", std::string("text/plain; charset=") + (g.Chance(50) ? "\"iso-8859-2\"" : "utf-8") +
                                       (g.Chance(30) ? "; format=flowed" : ""));
        rest.Field("Content-Transfer-Encoding", g.Chance(60) ? "quoted-printable" : "8bit");
    }
    if (g.Chance(70)) rest.Field(g.Chance(50) ? "X-Mailer" : "User-Agent", g.Pick(kMailers));
    if (g.Chance(30)) rest.Field("X-Priority", "3 (Normal)");

    // The trace on top: Return-Path, then hops until the head has its size,
    // then (for the largest heads) ARC sets as forwarders add them.
    HeadWriter trace(eol);
    trace.Field("Return-Path", "<" + sender + ">");
    if (g.Chance(50)) trace.Field("Delivered-To", Address(g));
    // The empty line that closes the head. It counts towards target and the head's length but not
    // towards its fields.
    std::string end = eol;
    int hops = 0;
    // Runs until the size is reached, but for at least two hops, so a head whose other fields
    // already exceed target still gets two Received fields. After ten hops ARC-Seal fields fill
    // the remainder. The size is tested before a field is added, so a head can end past target by
    // part of one.
    while (trace.Text().size() + rest.Text().size() + end.size() < target || hops < 2) {
        if (hops < 10) {
            trace.Field("Received", Received(g));
            ++hops;
        } else {
            trace.Field("ARC-Seal", "i=" + std::to_string(1 + g.Below(4)) + "; a=rsa-sha256; t=" + Seconds(g) +
                                        "; cv=pass;\n\td=" + domain + "; s=arc;\n\tb=" + g.Base64Text(70) +
                                        "\n\t " + g.Base64Text(70));
        }
    }

    Head head;
    // Must be taken before the appends below, since the length is the growth of bytes from this
    // point.
    head.offset = corpus->bytes.size();
    corpus->bytes += trace.Text();
    corpus->bytes += rest.Text();
    corpus->bytes += end;
    head.length = corpus->bytes.size() - head.offset;
    head.fields = trace.Fields() + rest.Fields();
    corpus->heads.push_back(head);
}

const Corpus& TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        Generator g(7);
        // Reserves room for the last head, which starts below kCorpusSize and may run past it.
        // Targets are 1024 plus 0 to 2771 bytes, and the heads at indices 6, 13, 20 and so on get
        // bare LF line ends.
        c.bytes.reserve(kCorpusSize + 8192);
        while (c.bytes.size() < kCorpusSize) AddHead(g, &c, 1024 + g.Below(3072 - 300), c.heads.size() % 7 == 6);
        return c;
    }();
    return corpus;
}

// --- rivezode's side ----------------------------------------------------

// One head: its field count and the CRC-32 of name ":" value of every
// field in order; count -1 when the head did not end with its empty line.
struct Digest {
    int fields = 0;
    uint32_t crc = 0;
};

// Parses one head and frees its list before returning, so the digest holds no pointer into it. It
// serves the check alone; the timed loop in RunOurs repeats the parsing calls without the CRC
// work.
Digest ParseOne(const char* text, size_t length) {
    rz::MemoryText state;
    rz::MemReaderInit(&state, static_cast<uint32_t>(length));
    rz::PtrList* list = nullptr;
    int status = 0;
    rz::ParseHeaderFromMemory(text, &state, &list, &status);
    Digest d;
    // A zero status is not enough: the reader must also stand exactly at the end of the head.
    // Stopping early, or not consuming the empty line, gives -1, which no real count can equal.
    if (status != 0 || state.position != length) {
        d.fields = -1;
    } else {
        uLong crc = crc32(0L, Z_NULL, 0);
        for (int i = 0; i < rz::PtrListCount(list); ++i) {
            const rz::HeaderLine* line = rz::HeaderAt(list, i);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(line->name), static_cast<uInt>(std::strlen(line->name)));
            // The colon marks where the name ends. Without it, name "ab" with value "c" and name
            // "a" with value "bc" would give the same sum.
            crc = crc32(crc, reinterpret_cast<const Bytef*>(":"), 1);
            // A null value adds nothing, so it gives the same sum as an empty one.
            if (line->value) crc = crc32(crc, reinterpret_cast<const Bytef*>(line->value), line->valueLength);
        }
        d.fields = rz::PtrListCount(list);
        d.crc = static_cast<uint32_t>(crc);
    }
    rz::PtrListDestroy(list);
    return d;
}

std::string PathOf(const char* name) { return rzbench::ScratchFolder() + name; }

// Runs once, whichever benchmark calls it first, so either row can be selected alone by a filter.
// It returns null on success and otherwise a string literal, which stays valid for SkipWithError.
const char* Prepare() {
    static const char* failure = []() -> const char* {
        // main does not describe this kernel, so it is done here, before the table is printed at
        // the end of the run.
        rzbench::DescribeKernel(kKernel, "Python email BytesHeaderParser (compat32)");
        const Corpus& c = TheCorpus();
        std::string index;
        for (const Head& h : c.heads) {
            // The field count is checked against the generator. The CRC has no such reference: it
            // goes into the index as rivezode's own result for Python to compare with.
            Digest d = ParseOne(c.bytes.data() + h.offset, h.length);
            if (d.fields < 0) return "rivezode does not find the end of a head";
            if (d.fields != h.fields) return "rivezode finds another number of fields than the heads have";
            char line[96];
            // One line per head: offset, length, field count and CRC in decimal, separated by
            // blanks. The Python script reads this layout, so both sides must change together.
            std::snprintf(line, sizeof line, "%zu %zu %d %u\n", h.offset, h.length, d.fields,
                          static_cast<unsigned>(d.crc));
            index += line;
        }
        if (!rzbench::WriteScratchFile("header.heads", c.bytes) || !rzbench::WriteScratchFile("header.index", index))
            return "cannot write the scratch files";
        return nullptr;
    }();
    return failure;
}

void RunOurs(benchmark::State& state) {
    if (const char* failure = Prepare()) {
        state.SkipWithError(failure);
        return;
    }
    const Corpus& c = TheCorpus();
    for (auto _ : state) {
        int fields = 0;
        // Every head gets a fresh reader state and list, and freeing the list is part of the
        // measured time.
        for (const Head& h : c.heads) {
            rz::MemoryText text;
            rz::MemReaderInit(&text, static_cast<uint32_t>(h.length));
            rz::PtrList* list = nullptr;
            int status = 0;
            rz::ParseHeaderFromMemory(c.bytes.data() + h.offset, &text, &list, &status);
            fields += rz::PtrListCount(list);
            rz::PtrListDestroy(list);
        }
        // Uses the sum of the counts, so the compiler cannot treat the parsing results as unused.
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes.size()));
    state.counters["heads"] = static_cast<double>(c.heads.size());
}

// --- Python's side ------------------------------------------------------

// The seconds of Python's best pass; false with *failure set when it failed.
bool PythonPass(double* seconds, std::string* failure) {
    if (access(kPython, X_OK) != 0) {
        *failure = "Debian's /usr/bin/python3 is not installed";
        return false;
    }
    // RZ_BENCH_DIR has to be a string literal from the build, since it is joined to its neighbours
    // at compile time. The single quotes keep a path with blanks together as one argument in the
    // shell.
    std::string command = std::string(kPython) + " '" RZ_BENCH_DIR "/header_peer.py' '" + PathOf("header.heads") +
                          "' '" + PathOf("header.index") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *failure = "cannot start Python";
        return false;
    }
    char line[512];
    bool checked = false;
    // Stands unless the peer prints a line starting with "check failed", which replaces it.
    std::string checkMessage = "the Python peer gave no check";
    *seconds = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        double s;
        // The line end has to go first, because "check ok" is compared as a whole line.
        line[std::strcspn(line, "\r\n")] = 0;
        if (std::sscanf(line, "seconds %lf", &s) == 1) *seconds = s;
        else if (std::strcmp(line, "check ok") == 0) checked = true;
        else if (std::strncmp(line, "check failed", 12) == 0) checkMessage = std::string("Python: ") + line;
    }
    int status = pclose(pipe);
    // Tested before the check result, so a peer that exits with an error gets this general message
    // even if it printed a reason. *seconds is still 0 when no "seconds" line arrived, and that
    // counts as a failure too.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || *seconds <= 0) {
        *failure = "the Python peer failed";
        return false;
    }
    if (!checked) {
        *failure = checkMessage;
        return false;
    }
    return true;
}

void RunPython(benchmark::State& state) {
    static std::string failure;  // the library may keep the pointer to the message
    failure.clear();
    double seconds = 0;
    // Python is not started when rivezode's own check failed, since the scratch files may then be
    // missing.
    if (const char* ours = Prepare()) failure = ours;
    else PythonPass(&seconds, &failure);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const Corpus& c = TheCorpus();
    // Reports the time Python measured for its own pass, so starting the interpreter and reading
    // the files through the pipe command do not count as an iteration's time.
    for (auto _ : state) state.SetIterationTime(seconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes.size()));
    state.counters["heads"] = static_cast<double>(c.heads.size());
}

BENCHMARK(RunOurs)->Name("header_parse/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond);
// One iteration is enough: the loop does no work, and further rounds would enter the same figure
// again.
BENCHMARK(RunPython)->Name("header_parse/peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
