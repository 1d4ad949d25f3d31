// mime_body.h - the MIME body walker: takes the body of one incoming message
// apart into the letter text and attachment files of one stored copy.
//
// The walker reads the queue's D-file once, from the end of the message
// header to the end of the file.  Every body part becomes the letter (the
// first text/plain part), an attachment (a store file base + "." + name code
// with its records in base + ".sou" and ".so3"), a container of further
// parts (multipart, encapsulated message) or nothing (message/partial,
// message/external-body).  Transfer encodings are decoded on the way, the
// letter is converted into the store charset, and the part tree for the
// structure file is built.
//
// Ownership: one ParseContext holds everything one walk creates; the caller
// (the delivery of one copy) owns it, and its destructor closes what is
// still open, so no exit path closes or frees by hand.  Temporary files of
// the walk live in the mailbox folder (prefix "~is") and are gone when the
// part that made them is done, whatever happened; an attachment that a
// decoder writes goes straight into its attachment file, which is likewise
// removed when its part fails.
//
// Failures: a file that cannot be written gives kBodyWriteFailed and stops
// the enclosing levels; so does a read of the D-file (or of a temporary file
// read back) that failed, with kBodyReadFailed: the D-file's reader then
// gives the end of the file, and a copy taken as whole from it would lack
// the rest of the message.  A base64 line with a character outside the
// alphabet gives kBodyBadBase64 (when the decoder reports it) and stops them
// too; the caller completes the copy with what was stored.  A temporary or
// attachment file that cannot be created loses that part only (no room on
// the disk fails the copy).  Nesting deeper than
// kMaxBodyDepth is not descended into: the deeper part is kept as one
// attachment of its raw lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ptr_list.h"
#include "mime/buffered_file.h"
#include "mime/part_names.h"
#include "store/store_file.h"
#include "store/structure_file.h"
#include "store/zas_record.h"

namespace rz {

// Results of ParseBodyPart (and CopyPlainBody: 0 or -3).
constexpr int kBodyNextPart = 1;         // ended at "--" + boundary: another part follows
constexpr int kBodyClosingBoundary = 2;  // ended at "--" + boundary + "--"
constexpr int kBodyEnd = 0;              // end of the file, or no enclosing boundary
constexpr int kBodyBadBase64 = -1;       // base64 with a character outside the alphabet
constexpr int kBodyWriteFailed = -3;     // a file of the part cannot be written
constexpr int kBodyReadFailed = -4;      // the D-file (or a file read back) cannot be read

// Parts nested deeper than this are kept whole (their raw lines as one
// attachment) instead of being taken apart.
constexpr int kMaxBodyDepth = 32;

// The store file that receives a letter and the writer state over it.
struct LetterTarget {
    int file = -1;                    // store-file handle
    BufferedFile* writer = nullptr;   // WriterInit(writer, 1, 1) done by its owner
};

// The parse context of one walk.
//
// Set up by the caller before ParseBodyPart / CopyPlainBody:
//   dFile, dReader    the open D-file and its line reader (ReaderInit(.., 0)),
//                     positioned at the first body line; borrowed, not closed
//   base              mailbox folder + "/" + the eight-digit name, no extension;
//                     the folder must exist (temporary files go there)
//   cipher            the keys and mode of the copy's files (plain until the
//                     caller sets them)
//   letterFile        base + ".dop" opened for writing with cipher;
//                     letterWriter is ready (the constructor
//                     did WriterInit(&letterWriter, 1, 1)) and the header
//                     lines may already be written through it
//   zas               the header record being built (ContentFlags is set here)
//   base52            ShortNameOptions bit 0 of the configuration
//   mailboxName       the mailbox's name, for the keep-TNEF setting; when
//                     empty, the last folder name of base
// After the walk the caller flushes (WriterFlush) and closes letterFile,
// may record it as an attachment itself (AttachmentPath, RecordAttachment),
// closes the lists with CloseAttachmentLists (0 or -1) and takes
// attachmentCount, letterCharsetUnknown and the tree.  Whatever is still
// open is closed by the destructor; the lists are never deleted by it (the
// files of a failed copy are the caller's to delete).
struct ParseContext {
    ParseContext();
    ~ParseContext();
    ParseContext(const ParseContext&) = delete;
    ParseContext& operator=(const ParseContext&) = delete;

    // The D-file (borrowed).
    int dFile = -1;
    BufferedFile* dReader = nullptr;

    std::string base;
    std::string mailboxName;
    StoreCipher cipher;
    bool base52 = false;

    // base + ".sou" and ".so3", created with the first attachment.
    StoreFile souFile;
    StoreFile so3File;
    int32_t attachmentCount = 0;

    // base + ".dop" and its writer.
    StoreFile letterFile;
    BufferedFile letterWriter;

    std::string defaultType = "TEXT";
    std::string defaultSubtype = "PLAIN";
    bool letterTaken = false;
    bool letterCharsetUnknown = false;
    int32_t partCounter = 0;
    int32_t tnefCounter = 0;

    // Display names already used (PartNamePair items) and their index.
    PtrListPtr names;
    PartNameIndexPtr nameIndex;

    // The 430-byte header record being built; not owned.
    ZasRecord* zas = nullptr;

    // The root of the part tree (created by the constructor; null only when
    // memory ran out).  ParseBodyPart is normally given tree.get().
    PartTreePtr tree;

    // The letter target of the top level.
    LetterTarget Letter() { return LetterTarget{letterFile.get(), &letterWriter}; }
};

// One part and, recursively, its sub-parts.  headers: the part's header list
// when the caller has read it (not released here), else null (read from the
// D-file).  enclosingHeaders: the header list of the enclosing part (null at
// the top).  boundary: of the enclosing multipart, null or "" at the top.
// prefix: the display-name folder prefix ("" at the top).  node: this part's
// node in the tree (filled here).  Returns one of the kBody* results.
int ParseBodyPart(ParseContext& context, const PtrList* headers, const PtrList* enclosingHeaders,
                  const char* boundary, int depth, int partNumber, const char* prefix,
                  MimePartNode* node);

// The whole message: ParseBodyPart(context, headers, null, null, 0, 0, "",
// context.tree.get()).
int ParseMessageBody(ParseContext& context, const PtrList* headers);

// The body of a message without a MIME version: the remaining lines of the
// D-file are copied into the letter with CR LF ends, and each uuencoded
// block ("begin" line) that decodes becomes an attachment and is left out of
// the text.  kBodyEnd, or kBodyWriteFailed when the letter cannot be stored
// whole: a write failed, or a read of the D-file did.
int CopyPlainBody(ParseContext& context);

// base + "." + the name code of attachment number n ("" when n has no code).
std::string AttachmentPath(const ParseContext& context, int32_t number);

// Records the file already written at AttachmentPath(context,
// context.attachmentCount) as the next attachment: creates the lists when
// it is the first, makes the display names unique (longName null: the short
// name serves for both), appends the SOU record (size, packed date) and the
// long name, and increases attachmentCount.  *index (when not null) gets
// the attachment's number.  0, or -1 when a list cannot be created or
// written (or memory ran out).
int RecordAttachment(ParseContext& context, const char* shortName, const char* longName,
                     uint32_t size, uint32_t packedDate, int32_t* index = nullptr);

// Closes the SOU and SO3 lists: 0, or -1 when closing one failed.
int CloseAttachmentLists(ParseContext& context);

}  // namespace rz
