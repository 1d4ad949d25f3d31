// bench_inputs.cpp - deterministic benchmark inputs from a linear
// congruential generator (no library generator, whose sequence may differ
// between standard libraries).
#include "bench_inputs.h"

#include <algorithm>
#include <cstring>

namespace rzbench {

namespace {

// The state steps modulo 2^32. The low bits of such a generator repeat after few steps (bit 0 just
// alternates), so eight are dropped and a draw has 24 bits. From state 1 the first draw is
// 1015568748 >> 8 = 3967065.
uint32_t Next(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// Words are picked by a draw modulo the table's length, so adding, removing or reordering entries
// changes the generated inputs, and new figures no longer compare with earlier ones.
const char* const kWords[] = {
    "the", "post", "office", "message", "delivered", "mailbox", "archive", "of", "and",
    "to", "a", "in", "is", "that", "for", "it", "with", "as", "was", "on", "Subject:",
    "From:", "Dear", "colleague,", "regards", "attachment", "report", "2026", "12:30",
    "invoice", "No.", "please", "find", "enclosed", "yesterday", "meeting", "Brno", "Praha"};

// ISO-8859-2 words: "příliš", "žluťoučký", "kůň", "úpěl", "ďábelské", "ódy",
// "zpráva", "pošta", "schůzka", "děkuji".
const char* const kCzechWords[] = {
    "p\xF8\xED\x6C\x69\xB9", "\xBE\x6C\x75\xBB\x6F\x75\xE8\x6B\xFD", "\x6B\xF9\xF2",
    "\xFA\x70\xEC\x6C", "\xEF\xE1\x62\x65\x6C\x73\x6B\xE9", "\xF3\x64\x79",
    "zpr\xE1va", "po\xB9ta", "sch\xF9zka", "d\xECkuji", "a", "v", "na", "je", "se",
    "dopis", "odpoledne", "posta", "kancelar", "2026", "zasilka", "prosim"};

}  // namespace

std::string TextInput(size_t size, uint32_t seed) {
    uint32_t st = seed;
    std::string s;
    s.reserve(size + 32);
    size_t line = 0;
    while (s.size() < size) {
        const char* w = kWords[Next(&st) % (sizeof kWords / sizeof kWords[0])];
        s += w;
        line += std::strlen(w) + 1;
        // One draw decides both marks: 0 to 5 gives a comma, 6 to 8 a full stop, and the other 91
        // values nothing.
        uint32_t r = Next(&st) % 100;
        if (r < 6) s += ',';
        else if (r < 9) s += '.';
        if (line > 60 + Next(&st) % 15) {
            s += "\r\n";
            line = 0;
        } else {
            s += ' ';
        }
    }
    // The loop ends at or past size, so this cuts and never pads. The cut may fall inside a word
    // or between CR and LF.
    s.resize(size);
    return s;
}

std::string BinaryInput(size_t size, uint32_t seed) {
    uint32_t st = seed;
    std::string s;
    s.reserve(size + 4096);
    while (s.size() < size) {
        uint32_t kind = Next(&st) % 4;
        size_t n = 1 + Next(&st) % 700;
        if (kind == 0) {  // noise
            for (size_t i = 0; i < n; ++i) s += static_cast<char>(Next(&st));
        } else if (kind == 1) {  // a run
            s.append(n, static_cast<char>(Next(&st)));
        } else if (kind == 2 && s.size() > 16) {  // a repeat from up to 5000 back
            size_t back = 1 + Next(&st) % std::min<size_t>(s.size(), 5000);
            size_t from = s.size() - back;
            // Copying byte by byte lets the source run into bytes just appended when n exceeds
            // back: after "abc", back 3 and n 8 append "abcabcab".
            for (size_t i = 0; i < n; ++i) s += s[from + i];
        } else {  // little-endian counters, like tables in executables
            uint32_t v = Next(&st);
            // Writes n / 4 + 1 counters of four bytes, low byte first: n = 10 gives 3 counters, 12
            // bytes.
            for (size_t i = 0; i < n / 4 + 1; ++i, v += 3)
                for (int b = 0; b < 4; ++b) s += static_cast<char>(v >> (8 * b));
        }
    }
    s.resize(size);
    return s;
}

std::string NationalText(size_t size, uint32_t seed) {
    uint32_t st = seed;
    std::string s;
    s.reserve(size + 32);
    size_t line = 0;
    while (s.size() < size) {
        // The draw happens at a line start alone, because && stops early elsewhere. These two
        // characters are not added to line.
        if (line == 0 && Next(&st) % 50 == 0) s += ". ";
        uint32_t pick = Next(&st) % 3;
        const char* w = pick == 0 ? kCzechWords[Next(&st) % (sizeof kCzechWords / sizeof kCzechWords[0])]
                                  : kWords[Next(&st) % (sizeof kWords / sizeof kWords[0])];
        s += w;
        line += std::strlen(w) + 1;
        if (line > 55 + Next(&st) % 25) {
            if (Next(&st) % 10 == 0) s += ' ';  // a trailing blank
            s += '\n';
            line = 0;
        } else {
            // About one separator in 40 is an equals sign, which quoted-printable has to escape
            // even though it is plain ASCII.
            s += (Next(&st) % 40 == 0) ? '=' : ' ';
        }
    }
    s.resize(size);
    return s;
}

const std::string& Text() {
    static const std::string input = TextInput(kInputSize);
    return input;
}

const std::string& Binary() {
    static const std::string input = BinaryInput(kInputSize);
    return input;
}

const std::string& National() {
    static const std::string input = NationalText(kInputSize);
    return input;
}

}  // namespace rzbench
