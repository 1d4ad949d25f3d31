// buffered_file.h - buffered byte and line reading and writing over plain
// files and store files, and line reading over a text in memory.
//
// One BufferedFile serves one open file in one direction.  Reading takes the
// file's length at the first read and never reads beyond it; blocks of 8192
// bytes are read as needed.  Writing collects 8192 bytes before each write.
// Store files (storeMode nonzero) go through the store-file layer, which
// applies the store's cipher; plain files through the platform's descriptor
// I/O.  A read or write that moves fewer bytes than asked sets `error`; the
// writers then return 0.  To the reading calls a failed read looks like the
// end of the file (they give what they have and then nothing, until a seek),
// so `error` is what tells the two apart: it is also set when the file's
// length or a seek fails, and it stays set until the next ReaderInit.
//
// Line rules (ReaderReadLine, MemReadLine): CR or LF ends a line, and after
// a CR one more byte is consumed (the LF of CR LF); characters beyond max
// are read and dropped; backspaces (8) remove themselves and the character
// before them.
#pragma once

#include <cstdint>

namespace rz {

constexpr int kBufferedBlock = 8192;
constexpr int kLineMax = 8192;  // line buffers hold kLineMax + 1 bytes

struct BufferedFile {
    uint8_t storeMode = 0;   // 0 plain file, nonzero store file
    uint32_t remaining = 0;  // reading: bytes not yet buffered; writing: bytes flushed
    uint8_t sizeKnown = 0;   // the length has been taken
    int16_t position = 0;    // reading: next byte in buffer; writing: bytes buffered
    int16_t length = 0;      // reading: valid bytes in buffer
    uint8_t buffer[kBufferedBlock] = {};
    uint16_t error = 0;      // a read, write, seek or length failed (kept until ReaderInit)
    uint8_t crlf = 0;        // writing: 1 ends lines with CR LF, 0 with LF
    // Reading: the file offset just after the buffered bytes, which is where
    // the reader left the file's position (valid when endKnown is set: from
    // the first read or seek on).  A tell, and a seek within the buffer, are
    // then answered without asking the file.
    uint8_t endKnown = 0;
    uint32_t end = 0;
    // Writing (WriterInitPassing): each flush hands the buffered bytes to
    // passTo (true when it took them all) instead of writing them to a file.
    bool (*passTo)(void* context, const uint8_t* data, long count) = nullptr;
    void* passContext = nullptr;
};

// Reading (file is a platform handle, or a store-file handle in storeMode).
void ReaderInit(BufferedFile* state, int storeMode);
// ReaderInit for a file whose position is known to be position (a file
// just opened: 0), so that the first read need not ask for it.
void ReaderInitAt(BufferedFile* state, int storeMode, long position);
int ReaderGetByte(int file, unsigned char* c, BufferedFile* state);     // 1 or 0 at the end
// Up to count bytes, as that many ReaderGetByte calls would give them: the
// number stored, fewer than count only at the end of the file.
long ReaderGetBytes(int file, void* data, long count, BufferedFile* state);
int ReaderReadLine(int file, char* buffer, BufferedFile* state, int max);  // 1 or 0 at the end
// Up to max characters of a line (no backspace editing): a longer line is
// delivered in pieces, *ended false until the piece that reaches its end.
// 1, or 0 at the end of the file.
int ReaderReadLinePiece(int file, char* buffer, BufferedFile* state, int max, bool* ended);
// The position of the next byte the reader gives.  ReaderSeek moves it; a
// seek to a byte held in the buffer moves only the buffer's position, so the
// file's own position is the reader's, not the offset: a file read through a
// reader is read (and positioned) only through it.  A seek takes the file's
// length anew.
long ReaderTell(int file, BufferedFile* state);
void ReaderSeek(int file, BufferedFile* state, long offset);

// Writing.  WriterInit is ReaderInit plus the line-end choice.
void WriterInit(BufferedFile* state, int storeMode, int crlf);
// A writer whose flushes hand the bytes on to passTo(context, ...): a
// filter between a producer that writes through a BufferedFile and a
// consumer in memory.  The file handle given to the writing calls is not
// used; a failed hand-over is a failed flush.
void WriterInitPassing(BufferedFile* state, bool (*passTo)(void* context, const uint8_t* data, long count),
                       void* context);
int WriterPutByte(int file, unsigned char c, BufferedFile* state);      // 1, or 0 when a flush failed
int WriterPutBytes(int file, const void* data, long count, BufferedFile* state);  // 1 or 0
// count bytes as that many WriterPutByte calls would put them: a failed
// flush does not stop it (the bytes after it are collected for the next
// flush), which `error` then tells.  1, or 0 when a flush failed.
int WriterPutRun(int file, const void* data, long count, BufferedFile* state);
int WriterPutText(int file, const char* text, BufferedFile* state);     // characters stored
int WriterPutLine(int file, const char* text, BufferedFile* state);     // 1 with its line end
int WriterFlush(int file, BufferedFile* state);                         // 1 on success
long WriterTell(const BufferedFile* state);

// A text in memory read like a file.  With stopAtNul the text ends at its
// first NUL byte even before length.
struct MemoryText {
    uint32_t length = 0;
    uint8_t stopAtNul = 0;
    uint32_t position = 0;
};

void MemReaderInit(MemoryText* state, uint32_t length, bool stopAtNul = false);
int MemGetByte(const char* text, unsigned char* c, MemoryText* state);  // 1 or 0 at the end
int MemReadLine(const char* text, char* buffer, MemoryText* state, int max);  // 1 or 0 at the end

}  // namespace rz
