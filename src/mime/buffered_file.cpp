// buffered_file.cpp - block-buffered reading and writing of plain and store
// files, and the line rules shared with texts in memory.
#include "mime/buffered_file.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "store/store_file.h"

namespace rz {

namespace {

// The file operations under the buffer: descriptor I/O for plain files, the
// store-file layer (with its cipher) for store files.
long BlockRead(int file, int storeMode, void* buffer, unsigned count) {
    if (storeMode) return ReadStoreFile(file, buffer, count);
    return plat::Read(file, buffer, count);
}

// The buffer is refilled after every write, so the store layer may scramble it.
long BlockWrite(int file, int storeMode, void* buffer, unsigned count) {
    if (storeMode) return WriteStoreFile(file, buffer, count);
    return plat::Write(file, buffer, count);
}

long BlockLength(int file, int storeMode) {
    if (storeMode) return StoreFileLength(file);
    return plat::Length(file);
}

long BlockTell(int file, int storeMode) {
    if (storeMode) return TellStoreFile(file);
    return plat::Tell(file);
}

long BlockSeek(int file, int storeMode, long offset) {
    if (storeMode) return SeekStoreFile(file, offset);
    return plat::Seek(file, offset, SEEK_SET);
}

// Removes every backspace together with the character before it.
void ApplyBackspaces(char* text) {
    size_t out = 0;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] == 8) {
            if (out > 0) --out;
        } else {
            text[out++] = text[i];
        }
    }
    text[out] = 0;
}

// The line rules shared by files and texts in memory.  CR or LF ends a
// line; the LF of a CR LF pair is consumed with it, while any other byte
// after a lone CR is given back (unget) to start the next line.  Without
// stopAtMax, characters beyond max are read and dropped (the line is cut and
// the rest skipped); with it, reading stops after max characters and *ended
// tells whether the line end was reached.  1 when at least one byte was read.
template <typename GetByte, typename UngetByte>
int ReadLineCore(GetByte get, UngetByte unget, char* buffer, int max, bool stopAtMax, bool* ended) {
    int n = 0;
    int any = 0;
    unsigned char c = 0;
    if (ended) *ended = true;
    while (!(stopAtMax && n >= max) && get(&c)) {
        any = 1;
        if (c == '\r') {
            unsigned char next = 0;
            if (get(&next) && next != '\n') unget();
            break;
        }
        if (c == '\n') break;
        if (n < max) buffer[n++] = static_cast<char>(c);
        if (stopAtMax && n >= max && ended) *ended = false;
    }
    buffer[n] = 0;
    return any;
}

bool Refill(int file, BufferedFile* state) {
    if (!state->sizeKnown) {
        long length = BlockLength(file, state->storeMode);
        long position = state->endKnown ? static_cast<long>(state->end) : BlockTell(file, state->storeMode);
        long at = position;
        if (length < 0) {
            // A file whose length cannot be taken is not an empty one.
            state->error = 1;
            length = 0;
        }
        if (at < 0) at = 0;
        if (at > length) at = length;
        state->remaining = static_cast<uint32_t>(length - at);
        state->sizeKnown = 1;
        // From here on the reader knows the file's position (unless the
        // file could not tell it).
        state->end = static_cast<uint32_t>(position < 0 ? 0 : position);
        state->endKnown = position >= 0 ? 1 : 0;
    }
    state->position = 0;
    state->length = 0;
    if (state->remaining == 0) return false;
    unsigned want = state->remaining < static_cast<uint32_t>(kBufferedBlock) ? state->remaining
                                                                          : static_cast<unsigned>(kBufferedBlock);
    long got = BlockRead(file, state->storeMode, state->buffer, want);
    if (got < static_cast<long>(want)) state->error = 1;
    if (got <= 0) {
        // Nothing more can be read: the file is taken as ended here, and
        // `error` tells that it did not end.
        state->remaining = 0;
        return false;
    }
    state->remaining -= static_cast<uint32_t>(got);
    state->length = static_cast<int16_t>(got);
    state->end += static_cast<uint32_t>(got);
    return true;
}

// Index of the first CR or LF among the count bytes at p, or count.  When
// backspace is not null, *backspace is set if a backspace (8) comes before
// that index (it is left alone otherwise).
int FindLineEnd(const uint8_t* p, int count, bool* backspace) {
    int i = 0;
    // Eight bytes at a time: a byte equal to CR or LF shows as a zero byte
    // after the XOR, which the classic has-zero-byte test finds.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    uint64_t bs = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        uint64_t cr = w ^ (kOnes * '\r'), lf = w ^ (kOnes * '\n');
        if ((((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs) break;
        if (backspace) {
            uint64_t b = w ^ (kOnes * 8);
            bs |= (b - kOnes) & ~b;
        }
    }
    while (i < count && p[i] != '\r' && p[i] != '\n') {
        if (p[i] == 8) bs |= kHighs;
        ++i;
    }
    if (backspace && (bs & kHighs)) *backspace = true;
    return i;
}

// ReadLineCore over a buffered file, taking the characters between line
// ends straight from the buffer a block at a time.  Same results, same
// reads of the file and the same position afterwards as the byte by byte
// form.
int ReaderLineCore(int file, BufferedFile* state, char* buffer, int max, bool stopAtMax, bool* ended,
                   bool* backspace) {
    int n = 0;
    int any = 0;
    if (ended) *ended = true;
    for (;;) {
        if (stopAtMax && n >= max) break;
        if (state->position >= state->length && !Refill(file, state)) break;
        any = 1;
        const uint8_t* p = state->buffer + state->position;
        int scan = state->length - state->position;
        if (stopAtMax && scan > max - n) scan = max - n;
        int k = FindLineEnd(p, scan, backspace);
        int copy = k < max - n ? k : max - n;
        if (copy > 0) {
            std::memcpy(buffer + n, p, static_cast<size_t>(copy));
            n += copy;
        }
        state->position = static_cast<int16_t>(state->position + k);
        if (k < scan) {
            unsigned char c = state->buffer[state->position++];
            if (c == '\r') {
                unsigned char next = 0;
                if (ReaderGetByte(file, &next, state) && next != '\n') --state->position;
            }
            break;
        }
        if (stopAtMax && n >= max && ended) *ended = false;
    }
    buffer[n] = 0;
    return any;
}

}  // namespace

void ReaderInit(BufferedFile* state, int storeMode) {
    *state = BufferedFile{};
    state->storeMode = storeMode ? 1 : 0;
}

void ReaderInitAt(BufferedFile* state, int storeMode, long position) {
    ReaderInit(state, storeMode);
    state->end = static_cast<uint32_t>(position < 0 ? 0 : position);
    state->endKnown = 1;
}

void WriterInit(BufferedFile* state, int storeMode, int crlf) {
    ReaderInit(state, storeMode);
    state->crlf = crlf ? 1 : 0;
}

void WriterInitPassing(BufferedFile* state, bool (*passTo)(void* context, const uint8_t* data, long count),
                       void* context) {
    WriterInit(state, 0, 0);
    state->passTo = passTo;
    state->passContext = context;
}

int ReaderGetByte(int file, unsigned char* c, BufferedFile* state) {
    if (state->position >= state->length && !Refill(file, state)) return 0;
    *c = state->buffer[state->position++];
    return 1;
}

long ReaderGetBytes(int file, void* data, long count, BufferedFile* state) {
    auto* to = static_cast<uint8_t*>(data);
    long done = 0;
    while (done < count) {
        if (state->position >= state->length && !Refill(file, state)) break;
        long take = state->length - state->position;
        if (take > count - done) take = count - done;
        std::memcpy(to + done, state->buffer + state->position, static_cast<size_t>(take));
        state->position = static_cast<int16_t>(state->position + take);
        done += take;
    }
    return done;
}

int ReaderReadLine(int file, char* buffer, BufferedFile* state, int max) {
    bool backspace = false;
    int any = ReaderLineCore(file, state, buffer, max, false, nullptr, &backspace);
    if (backspace) ApplyBackspaces(buffer);
    return any;
}

int ReaderReadLinePiece(int file, char* buffer, BufferedFile* state, int max, bool* ended) {
    return ReaderLineCore(file, state, buffer, max, true, ended, nullptr);
}

long ReaderTell(int file, BufferedFile* state) {
    if (state->endKnown) return static_cast<long>(state->end) - (state->length - state->position);
    long at = BlockTell(file, state->storeMode);
    if (at < 0) return -1;
    return at - (state->length - state->position);
}

void ReaderSeek(int file, BufferedFile* state, long offset) {
    if (offset < 0) offset = 0;
    // A seek takes the file's length anew.
    long length = BlockLength(file, state->storeMode);
    if (length < 0) {
        state->error = 1;
        length = 0;
    }
    if (state->endKnown) {
        // A byte still in the buffer (or just after it): the file's position
        // stays at the buffer's end, where the next block is read from.
        long start = static_cast<long>(state->end) - state->length;
        if (offset >= start && offset <= static_cast<long>(state->end)) {
            state->position = static_cast<int16_t>(offset - start);
            long end = static_cast<long>(state->end);
            state->remaining = end < length ? static_cast<uint32_t>(length - end) : 0;
            state->sizeKnown = 1;
            return;
        }
    }
    bool moved = BlockSeek(file, state->storeMode, offset) >= 0;
    if (!moved) state->error = 1;
    state->position = 0;
    state->length = 0;
    state->remaining = offset < length ? static_cast<uint32_t>(length - offset) : 0;
    state->sizeKnown = 1;
    // Where a failed seek left the file is asked again at the next tell.
    state->end = static_cast<uint32_t>(offset);
    state->endKnown = moved ? 1 : 0;
}

int WriterFlush(int file, BufferedFile* state) {
    if (state->position <= 0) return 1;
    long want = state->position;
    long done = state->passTo ? (state->passTo(state->passContext, state->buffer, want) ? want : 0)
                              : BlockWrite(file, state->storeMode, state->buffer, static_cast<unsigned>(want));
    state->position = 0;
    if (done > 0) state->remaining += static_cast<uint32_t>(done);
    if (done != want) {
        state->error = 1;
        return 0;
    }
    return 1;
}

int WriterPutByte(int file, unsigned char c, BufferedFile* state) {
    state->buffer[state->position++] = c;
    if (state->position >= kBufferedBlock) return WriterFlush(file, state);
    return 1;
}

namespace {

// Copies count bytes through the block buffer.  A failed flush ends the copy
// when stopOnFailure is set; otherwise the rest is still taken, as repeated
// single-byte writes would, and 0 is returned at the end.
int PutThroughBuffer(int file, const void* data, long count, BufferedFile* state, bool stopOnFailure) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    int ok = 1;
    while (count > 0) {
        long room = kBufferedBlock - state->position;
        long take = count < room ? count : room;
        std::memcpy(state->buffer + state->position, bytes, static_cast<size_t>(take));
        state->position = static_cast<int16_t>(state->position + take);
        bytes += take;
        count -= take;
        if (state->position >= kBufferedBlock && !WriterFlush(file, state)) {
            if (stopOnFailure) return 0;
            ok = 0;
        }
    }
    return ok;
}

}  // namespace

int WriterPutBytes(int file, const void* data, long count, BufferedFile* state) {
    return PutThroughBuffer(file, data, count, state, true);
}

int WriterPutRun(int file, const void* data, long count, BufferedFile* state) {
    return PutThroughBuffer(file, data, count, state, false);
}

int WriterPutText(int file, const char* text, BufferedFile* state) {
    int stored = 0;
    for (; text && text[stored]; ++stored)
        if (!WriterPutByte(file, static_cast<unsigned char>(text[stored]), state)) return stored;
    return stored;
}

int WriterPutLine(int file, const char* text, BufferedFile* state) {
    size_t length = text ? std::strlen(text) : 0;
    if (length && !WriterPutBytes(file, text, static_cast<long>(length), state)) return 0;
    if (state->crlf && !WriterPutByte(file, '\r', state)) return 0;
    return WriterPutByte(file, '\n', state);
}

long WriterTell(const BufferedFile* state) {
    return static_cast<long>(state->remaining) + state->position;
}

void MemReaderInit(MemoryText* state, uint32_t length, bool stopAtNul) {
    state->length = length;
    state->stopAtNul = stopAtNul ? 1 : 0;
    state->position = 0;
}

int MemGetByte(const char* text, unsigned char* c, MemoryText* state) {
    if (!text || state->position >= state->length) return 0;
    if (state->stopAtNul && text[state->position] == 0) return 0;
    *c = static_cast<unsigned char>(text[state->position++]);
    return 1;
}

int MemReadLine(const char* text, char* buffer, MemoryText* state, int max) {
    int any = ReadLineCore([&](unsigned char* c) { return MemGetByte(text, c, state) != 0; },
                           [&] { --state->position; }, buffer, max, false, nullptr);
    ApplyBackspaces(buffer);
    return any;
}

}  // namespace rz
